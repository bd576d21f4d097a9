"""vostek on scikit-learn's bundled breast cancer data: 5-fold cross-validated
accuracy and ROC AUC beside LogisticRegression and MLPClassifier, then one model
trained in Python, saved, and its held-out samples classified by the command line.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/breast_cancer.py [build/app/vostek]
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import StratifiedKFold, cross_validate, train_test_split
from sklearn.neural_network import MLPClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import vostek
from vostek.sklearn import VostekClassifier

data = load_breast_cancer()
X = data.data                          # 569 samples, 30 features
y = (data.target == 0).astype(int)     # 1: malignant, the positive class (the tool's class 1)

models = {
    "VostekClassifier": VostekClassifier(random_state=1),
    "LogisticRegression": make_pipeline(StandardScaler(), LogisticRegression(max_iter=1000)),
    "MLPClassifier": make_pipeline(StandardScaler(), MLPClassifier((20,), max_iter=2000, random_state=1)),
}
cv = StratifiedKFold(5, shuffle=True, random_state=0)
print("5-fold cross-validation on %d samples:" % len(y))
for name, model in models.items():
    r = cross_validate(model, X, y, cv=cv, scoring=("accuracy", "roc_auc"))
    print("  %-18s accuracy %.4f +- %.4f   ROC AUC %.4f +- %.4f   %.3f s per fit" % (
        name, r["test_accuracy"].mean(), r["test_accuracy"].std(), r["test_roc_auc"].mean(),
        r["test_roc_auc"].std(), r["fit_time"].mean()))

# One model trained on 80 % of the data; the command line classifies the other 20 %.
# It runs one network, so the model is one run (n_runs=1), not the default ensemble.
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.2, stratify=y, random_state=0)
model = VostekClassifier(n_runs=1, random_state=1).fit(X_train, y_train)
print("trained %d epochs (%s), held-out accuracy in Python: %.2f"
      % (len(model.training_result_.history), model.training_result_.ended,
         100 * model.score(X_test, y_test)))
binary = sys.argv[1] if len(sys.argv) > 1 else shutil.which("vostek")
if not binary:
    print("no vostek binary given or on the PATH: the command line's part is left out")
    sys.exit(0)
with tempfile.TemporaryDirectory(prefix="vostek_breast_cancer_") as folder:  # removed at the end
    model.network_.save(os.path.join(folder, "net.nn"))
    # The list labels of the tool: classes_[1] (malignant) is class 1, classes_[0] class 2.
    vostek.save_list(os.path.join(folder, "test.lst"), X_test,
                     np.where(y_test == model.classes_[1], 1, 2), base=folder)
    # The threshold the model chose (position 4, TH), printed so that it reads back exactly.
    threshold = "%.9g" % model.threshold_
    done = subprocess.run([os.path.abspath(binary), "r", "net.nn", "test.lst", threshold], cwd=folder,
                          stdout=subprocess.PIPE, text=True, check=True)
    print("%s r net.nn test.lst TH (in a scratch folder, TH the model's threshold_):" % binary)
    print("\n".join(done.stdout.splitlines()[-5:]))
