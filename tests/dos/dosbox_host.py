"""Running one batch file in DOSBox, headless, for the DOS tests.

A program that hangs in DOSBox hangs DOSBox with it. So the batch file
marks the end of each case with END.TXT in that case's folder, and DOSBox
(its whole process group) is ended once no case has ended for STALL
seconds, or after LIMIT seconds in all: the test then fails at once and
names the case that did not end.
"""

import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STALL = 60
LIMIT = 240


def end_line(folder):
    """The batch line that marks the end of the case in FOLDER (a name in WORK)."""
    return f"ECHO end>C:\\{folder}\\END.TXT"


def run_dosbox(work, folders, describe=lambda folder: folder):
    """Runs WORK/RUN.BAT, which must write END.TXT (end_line) into each of
    FOLDERS in turn and end by writing DONE.TXT. DESCRIBE names the case of
    a folder for the message when one does not end."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    proc = subprocess.Popen(["dosbox", "-conf", os.path.join(HERE, "dosbox.conf"),
                             os.path.join(work, "RUN.BAT"), "-exit"],
                            env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)

    def end_dosbox(*_):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()

    # A limit from outside (CTest's) ends this script with SIGTERM: DOSBox goes too.
    previous = signal.signal(signal.SIGTERM, lambda *_: (end_dosbox(), sys.exit("ended from outside")))
    started = changed = time.monotonic()
    ended = 0
    try:
        while proc.poll() is None:
            time.sleep(0.1)
            now = time.monotonic()
            while ended < len(folders) and os.path.exists(os.path.join(work, folders[ended], "END.TXT")):
                ended, changed = ended + 1, now
            if now - changed > STALL or now - started > LIMIT:
                end_dosbox()
                waited = f"{now - changed:.0f} s" if now - changed > STALL else f"{LIMIT} s in all"
                case = (f"the case in {folders[ended]} ({describe(folders[ended])})"
                        if ended < len(folders) else "the batch file after its last case")
                sys.exit(f"DOSBox ended after {waited} without progress: {case} did not end "
                         f"({ended} of {len(folders)} cases had ended)")
    finally:
        if proc.poll() is None:
            end_dosbox()
        signal.signal(signal.SIGTERM, previous)
    if not os.path.exists(os.path.join(work, "DONE.TXT")):
        sys.exit("DOSBox did not run the batch file to its end")
