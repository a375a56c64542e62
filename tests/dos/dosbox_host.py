"""Running one batch file in DOSBox, headless, for the DOS tests."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_dosbox(work):
    """Runs WORK/RUN.BAT, which must end by writing DONE.TXT."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    subprocess.run(["dosbox", "-conf", os.path.join(HERE, "dosbox.conf"),
                    os.path.join(work, "RUN.BAT"), "-exit"],
                   env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)
    if not os.path.exists(os.path.join(work, "DONE.TXT")):
        sys.exit("DOSBox did not run the batch file to its end")
