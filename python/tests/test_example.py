"""The Python guide's example runs: cross-validation of the three models, then the same
model's held-out accuracy in Python and from the command line agree, and the scratch
folder of the command line's part is gone at the end."""

import os
import re
import subprocess
import sys

from conftest import PACKAGE_DIR, REPO


def test_breast_cancer_example(core, vostek, tmp_path):
    done = subprocess.run([sys.executable, os.path.join(REPO, "python", "examples", "breast_cancer.py"),
                           vostek], env=dict(os.environ, PYTHONPATH=PACKAGE_DIR, TMPDIR=str(tmp_path)),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    assert done.returncode == 0, done.stdout
    lines = done.stdout.splitlines()
    for name in ("VostekClassifier", "LogisticRegression", "MLPClassifier"):
        assert any(re.match(r"  %s +accuracy 0\.\d{4} \+- 0\.\d{4}   ROC AUC 0\.\d{4}" % name, l) for l in lines)
    python = re.search(r"held-out accuracy in Python: (\d+\.\d\d)", done.stdout).group(1)
    assert lines[-1] == "      accuracy: %s" % python
    assert os.listdir(tmp_path) == []
