"""vostek-report --html: the report as one page that needs nothing but itself to view
(plots as inline SVG, styles inline, no script, no fetched file).

The page holds the training curves of the run (from its console output, `--log`, and
its "macurtrace.txt", `--trace`), the ROC and precision-recall curves, the outputs of
both classes, the confusion matrices at TH and at the chosen TH, the settings and every
figure of the text report. Each figure stands in an element whose data-key names its
place in the --json record (data-key="best.statistics.accuracy") and, for a real, whose
data-digits gives the decimals it is printed with, as the text report prints it; the
record itself is embedded too (a script of type application/json, which never runs).

fitted_summary is the estimator's summary in a notebook (VostekClassifier._repr_html_).
"""

import html
import json
import math
import os
import re
import tempfile

import numpy as np

__all__ = ["RunLog", "read_run_log", "read_trace", "page", "write_page", "fitted_summary"]

# The epoch lines of a training run's console output: "  epoch: N   m1 m2   pop age:..."
# then "  bOrg: m1 m2  fit F age A" and, when the epoch had a validation pass,
# "   vld: V (epoch E) se:... sp:... ac:...".
_EPOCH = re.compile(r"^  epoch: (-?\d+)\s+(\S+) (\S+)\s")
_BEST = re.compile(r"^  bOrg: (\S+) (\S+)\s+fit (\S+) age (\d+)(?:\s+vld: (\S+) \(epoch (\d+)\))?")


class RunLog:
    """What a run's console output tells about it: per epoch (epoch, class 1 mean, class 2
    mean, best fitness, best validation fitness so far or None, whether it had a
    validation pass), the lines before training ("head") and how it ended."""

    def __init__(self, epochs, head, ended, time):
        self.epochs, self.head, self.ended, self.time = epochs, head, ended, time

    @property
    def passes(self):
        """The epochs that had a validation pass, in order (trace line k is the k-th)."""
        return [e[0] for e in self.epochs if e[5]]


def read_run_log(path):
    """Reads the console output of a training run (`vostek t ... | tee run.log`); raises
    ValueError when it holds no epoch lines, OSError when it cannot be read."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    epochs, head, ended, time, epoch = [], [], None, None, None
    for line in lines:
        m = _EPOCH.match(line)
        if m:
            epoch = (int(m.group(1)), float(m.group(2)), float(m.group(3)))
            continue
        m = _BEST.match(line)
        if m and epoch is not None:
            vld = m.group(5)
            epochs.append(epoch + (float(m.group(3)), float(vld) if vld else None, vld is not None))
            epoch = None
            continue
        if not epochs and line.strip() and not line.startswith("training..."):
            head.append(line.rstrip())
        if line in ("training done.", "training stoped."):
            ended = line
        if line.startswith("training time: "):
            time = line[len("training time: "):].strip()
    if not epochs:
        raise ValueError("no epoch lines in %s (the console output of a training run)" % path)
    return RunLog(epochs, head, ended, time)


def read_trace(path):
    """Reads "macurtrace.txt": one validation fitness per line. Raises ValueError for a
    line that is no number, OSError when it cannot be read."""
    values = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if line.strip():
                try:
                    values.append(float(line))
                except ValueError:
                    raise ValueError("%s line %d is no validation fitness: %r"
                                     % (path, number, line.strip()[:40])) from None
    return values


# --- numbers as the text report prints them --------------------------------------------

def _text(value, digits):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "n/a"
    if isinstance(value, str) or digits is None:
        return str(value)
    return "%.*f" % (digits, value)


def _figure(record, key, digits):
    """A figure of the record as an element that names its place in the record."""
    value = record
    for part in key.split("."):
        value = None if value is None else value.get(part)
    return '<span class="figure" data-key="%s"%s>%s</span>' % (
        key, "" if digits is None else ' data-digits="%d"' % digits, html.escape(_text(value, digits)))


# --- plots -----------------------------------------------------------------------------

_W, _H = 460, 300
_LEFT, _RIGHT, _TOP, _BOTTOM = 58, 14, 28, 44


def _ticks(low, high, count=5):
    """Round tick values covering [low, high]."""
    if not high > low:
        high = low + 1.0
    raw = (high - low) / count
    step = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if raw <= m * step:
            step *= m
            break
    first = math.ceil(low / step - 1e-9) * step
    return [first + i * step for i in range(int((high - first) / step + 1e-9) + 1)]


def _tick_text(v):
    return ("%.6g" % v) if abs(v) >= 1e-9 else "0"


def _thin(xs, ys, most=2000):
    """At most `most` points of a curve, its first and last kept (a page stays small)."""
    if len(xs) <= most:
        return list(xs), list(ys)
    keep = np.unique(np.r_[np.linspace(0, len(xs) - 1, most).astype(int), len(xs) - 1])
    return [xs[i] for i in keep], [ys[i] for i in keep]


def _finite(values):
    return [v for v in values if v is not None and math.isfinite(v)]


def _plot(name, title, xlabel, ylabel, series, xlim=None, ylim=None, marks=(), rules=(), bars=()):
    """An inline SVG plot. series: (label, css class, xs, ys, "line" | "step" | "dots");
    marks: (label, css class, x, y) points; rules: (label, css class, y) horizontal
    lines; bars: (label, css class, edges, heights) histograms."""
    xs = [x for s in series for x in s[2]] + [m[2] for m in marks] + \
         [e for b in bars for e in b[2]]
    ys = [y for s in series for y in s[3]] + [m[3] for m in marks] + [r[2] for r in rules] + \
         [h for b in bars for h in b[3]] + ([0.0] if bars else [])
    x0, x1 = xlim or (min(_finite(xs) or [0.0]), max(_finite(xs) or [1.0]))
    y0, y1 = ylim or (min(_finite(ys) or [0.0]), max(_finite(ys) or [1.0]))
    if not x1 > x0:
        x0, x1 = x0 - 0.5, x0 + 0.5
    if not y1 > y0:
        y0, y1 = y0 - 0.5, y0 + 0.5
    if ylim is None:
        ticks = _ticks(y0, y1)
        y0, y1 = min(y0, ticks[0]), max(y1, ticks[-1])
    pw, ph = _W - _LEFT - _RIGHT, _H - _TOP - _BOTTOM

    def px(x):
        return _LEFT + (min(max(x, x0), x1) - x0) / (x1 - x0) * pw

    def py(y):
        return _TOP + ph - (min(max(y, y0), y1) - y0) / (y1 - y0) * ph

    out = ['<text class="title" x="%d" y="18">%s</text>' % (_LEFT, html.escape(title))]
    for t in _ticks(x0, x1):
        out.append('<line class="grid" x1="%.1f" y1="%d" x2="%.1f" y2="%d"/>'
                   '<text class="tick" x="%.1f" y="%d" text-anchor="middle">%s</text>'
                   % (px(t), _TOP, px(t), _TOP + ph, px(t), _TOP + ph + 15, _tick_text(t)))
    for t in _ticks(y0, y1):
        out.append('<line class="grid" x1="%d" y1="%.1f" x2="%d" y2="%.1f"/>'
                   '<text class="tick" x="%d" y="%.1f" text-anchor="end">%s</text>'
                   % (_LEFT, py(t), _LEFT + pw, py(t), _LEFT - 5, py(t) + 4, _tick_text(t)))
    out.append('<rect class="frame" x="%d" y="%d" width="%d" height="%d"/>' % (_LEFT, _TOP, pw, ph))
    out.append('<text class="label" x="%.1f" y="%d" text-anchor="middle">%s</text>'
               % (_LEFT + pw / 2, _H - 8, html.escape(xlabel)))
    out.append('<text class="label" transform="translate(14 %.1f) rotate(-90)" '
               'text-anchor="middle">%s</text>' % (_TOP + ph / 2, html.escape(ylabel)))
    legend = []
    for label, css, edges, heights in bars:
        parts = ['<g class="series %s" data-series="%s">' % (css, html.escape(label))]
        for a, b, h in zip(edges[:-1], edges[1:], heights):
            if h > 0:
                parts.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f"/>'
                             % (px(a), py(h), max(px(b) - px(a), 0.5), py(y0) - py(h)))
        out.append("".join(parts) + "<title>%s</title></g>" % html.escape(label))
        legend.append((label, css))
    for label, css, y in rules:
        out.append('<line class="rule %s" x1="%d" y1="%.1f" x2="%d" y2="%.1f"><title>%s</title></line>'
                   % (css, _LEFT, py(y), _LEFT + pw, py(y), html.escape(label)))
        legend.append((label, css + " rule"))
    for label, css, sx, sy, kind in series:
        sx, sy = _thin(sx, sy)
        points = [(px(x), py(y)) for x, y in zip(sx, sy) if math.isfinite(x) and math.isfinite(y)]
        if not points:
            continue
        if kind == "dots":
            dots = "".join('<circle cx="%.1f" cy="%.1f" r="2.2"/>' % p for p in points)
            out.append('<g class="series %s" data-series="%s">%s<title>%s</title></g>'
                       % (css, html.escape(label), dots, html.escape(label)))
        else:
            d = ["M%.1f %.1f" % points[0]]
            for (ax, ay), (bx, by) in zip(points, points[1:]):
                d.append(("H%.1f V%.1f" % (bx, by)) if kind == "step" else ("L%.1f %.1f" % (bx, by)))
            out.append('<path class="series %s" data-series="%s" d="%s"><title>%s</title></path>'
                       % (css, html.escape(label), " ".join(d), html.escape(label)))
        legend.append((label, css))
    for label, css, x, y in marks:
        out.append('<circle class="mark %s" cx="%.1f" cy="%.1f" r="4.5"><title>%s</title></circle>'
                   % (css, px(x), py(y), html.escape(label)))
        legend.append((label, css + " mark"))
    # The legend below the plot, its entries in rows (about 6 px a character).
    x, y = _LEFT, _H + 6
    for label, css in legend:
        width = 22 + 6 * len(label) + 14
        if x + width > _W and x > _LEFT:
            x, y = _LEFT, y + 16
        out.append('<rect class="key %s" x="%d" y="%d" width="14" height="4"/>'
                   '<text class="legend" x="%d" y="%d">%s</text>'
                   % (css, x, y - 4, x + 19, y, html.escape(label)))
        x += width
    height = y + 10
    head = ('<figure class="plot" id="plot-%s"><svg xmlns="http://www.w3.org/2000/svg" '
            'viewBox="0 0 %d %d" width="%d" height="%d" role="img" aria-label="%s">'
            % (name, _W, height, _W, height, html.escape(title)))
    return "\n".join([head] + out + ["</svg></figure>"])


# --- the page --------------------------------------------------------------------------

_STYLE = """
body { font: 14px/1.45 system-ui, sans-serif; color: #1d2329; margin: 24px auto; max-width: 1000px; padding: 0 16px; }
h1 { font-size: 22px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #d5dbe1; }
.plots { display: flex; flex-wrap: wrap; gap: 12px; } figure.plot { margin: 0; }
svg text { font: 11px system-ui, sans-serif; fill: #333; } svg text.title { font-size: 13px; font-weight: 600; }
.grid { stroke: #e6e9ec; } .frame { fill: none; stroke: #889; } .tick { fill: #555; }
path.series { fill: none; stroke-width: 1.8; } .rule { stroke-dasharray: 5 4; stroke-width: 1.2; }
.c1 { stroke: #d9730d; fill: #d9730d; } .c2 { stroke: #2e8b57; fill: #2e8b57; }
.fit { stroke: #1f5fbf; fill: #1f5fbf; }
.vld { stroke: #b3261e; fill: #b3261e; } .roc, .pr { stroke: #1f5fbf; fill: #1f5fbf; }
.base { stroke: #999; fill: #999; }
.th { stroke: #b3261e; fill: #b3261e; } .best { stroke: #6a1b9a; fill: #6a1b9a; }
g.series rect { fill-opacity: 0.55; stroke: none; } .key { stroke: none; }
table { border-collapse: collapse; margin: 6px 0; }
td, th { border: 1px solid #d5dbe1; padding: 3px 9px; text-align: right; }
th { background: #f3f5f7; font-weight: 600; } td.name, th.name { text-align: left; }
.matrices { display: flex; gap: 28px; flex-wrap: wrap; } .note { color: #555; }
pre { background: #f6f8fa; padding: 10px; overflow-x: auto; }
"""


def _row(name, cells):
    return "<tr><th class=\"name\">%s</th>%s</tr>" % (name, "".join("<td>%s</td>" % c for c in cells))


def _confusion(record, prefix, caption):
    c = lambda k: _figure(record, prefix + "counts." + k, None)  # noqa: E731
    return ('<table class="confusion" id="confusion-%s"><caption>%s</caption>'
            '<tr><th></th><th>decided class 1</th><th>decided class 2</th></tr>'
            '<tr><th class="name">class 1</th><td>TP %s</td><td>FN %s</td></tr>'
            '<tr><th class="name">class 2</th><td>FP %s</td><td>TN %s</td></tr></table>'
            % (prefix.rstrip(".") or "th", caption, c("TP"), c("FN"), c("FP"), c("TN")))


_STATISTICS = (("sensitivity", "sensitivity"), ("specificity", "specificity"),
               ("positivePredictive", "+predictive"), ("negativePredictive", "-predictive"),
               ("accuracy", "accuracy"))


def _figures(record, measure_label):
    best = record["best"]
    chosen = "<th>at the chosen TH = %s</th>" % html.escape(_text(best["th"], None)) if best else ""
    head = "<tr><th></th><th>at TH = %s</th>%s</tr>" % (html.escape(_text(record["th"], None)), chosen)
    rows = [head]
    for key, word in _STATISTICS:
        cells = [_figure(record, "statistics." + key, 2)]
        if best:
            cells.append(_figure(record, "best.statistics." + key, 2))
        rows.append(_row(word + " (%)", cells))
    for key, word in (("mcc", "MCC"), ("balanced_accuracy", "balanced accuracy")):
        rows.append(_row(word, [_figure(record, key, 4)] + ([_figure(record, "best." + key, 4)] if best else [])))
    table = '<table id="figures">%s</table>' % "".join(rows)
    whole = [_row("TH", [_figure(record, "th", None)]),
             _row("samples", [_figure(record, "samples.all", None)]),
             _row("class 1", [_figure(record, "samples.class1", None)]),
             _row("class 2", [_figure(record, "samples.class2", None)]),
             _row("other labels", [_figure(record, "samples.other", None)])]
    if best:
        whole += [_row("ROC AUC", [_figure(record, "roc_auc", 4)]),
                  _row("average precision", [_figure(record, "average_precision", 4)]),
                  _row("chosen TH", [_figure(record, "best.th", None)]),
                  _row("%s at the chosen TH" % html.escape(measure_label), [_figure(record, "best.value", 4)])]
        if "value_there" in best:
            whole.append(_row("%s on %s" % (html.escape(measure_label), html.escape(best["chosen_on"])),
                              [_figure(record, "best.value_there", 4)]))
    return table + '<table id="summary">%s</table>' % "".join(whole)


def _curves(log, trace):
    if log is None and trace is None:
        return ('<p class="note" id="no-curves">No curves: give the console output of the run '
                '(<code>vostek t ... | tee run.log</code>) as <code>--log run.log</code> and its '
                '<code>--trace macurtrace.txt</code>.</p>')
    plots = []
    if log is not None:
        e = [row[0] for row in log.epochs]
        plots.append(_plot("means", "mean outputs of the population", "epoch", "mean output",
                           [("class 1 mean", "c1", e, [r[1] for r in log.epochs], "line"),
                            ("class 2 mean", "c2", e, [r[2] for r in log.epochs], "line")],
                           ylim=(0.0, 1.0), rules=[("target 0.9", "c1", 0.9), ("target 0.1", "c2", 0.1)]))
        series = [("best training fitness", "fit", e, [r[3] for r in log.epochs], "line")]
        if trace is not None:
            series.append(("validation fitness", "vld", log.passes, trace, "dots"))
        else:
            passes = [r for r in log.epochs if r[4] is not None]
            if passes:
                series.append(("best validation fitness so far", "vld", [r[0] for r in passes],
                               [r[4] for r in passes], "step"))
        plots.append(_plot("fitness", "fitness", "epoch", "fitness", series))
    else:
        plots.append(_plot("fitness", "validation fitness", "validation pass", "fitness",
                           [("validation fitness", "vld", list(range(1, len(trace) + 1)), trace, "dots")]))
    return '<div class="plots">%s</div>' % "\n".join(plots)


def page(record, outputs, labels, text, settings, log=None, trace=None, roc=None, pr=None,
         measure_label="J"):
    """Returns the page (str). record: report_record's dict (what --json prints); outputs,
    labels: the list's; text: the text report; settings: (name, value) pairs; log, trace:
    read_run_log's and read_trace's, or None; roc: (fpr, tpr), pr: (precision, recall)
    curves, or None without samples of both classes."""
    outputs = np.asarray(outputs, dtype=np.float64)
    labels = np.asarray(labels)
    best = record["best"]
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             '<meta name="viewport" content="width=device-width, initial-scale=1">',
             "<title>vostek report: %s on %s</title>" % (html.escape(record["network"]),
                                                        html.escape(record["list"])),
             "<style>%s</style></head><body>" % _STYLE,
             "<h1>vostek report</h1>",
             '<p class="note">%s classifying %s: class 1 is the positive class, an output above TH '
             'is decided class 1.</p>' % (html.escape(record["network"]), html.escape(record["list"]))]
    for warning in record.get("warnings", []):
        parts.append('<p class="warning">%s</p>' % html.escape(warning))
    parts.append("<h2>Training</h2>" + _curves(log, trace))
    parts.append("<h2>Classification</h2>")
    if best is None:
        parts.append('<p class="note" id="no-curves-of-both">ROC and precision-recall curves and a chosen '
                     'TH need samples of both classes.</p>')
    plots = []
    if roc is not None:
        fpr, tpr = roc
        marks = [("TH %s" % _text(record["th"], None), "th", _rate(record["counts"], "FP"),
                  _rate(record["counts"], "TP"))]
        if best:
            marks.append(("chosen TH %s" % _text(best["th"], None), "best", _rate(best["counts"], "FP"),
                          _rate(best["counts"], "TP")))
        plots.append(_plot("roc", "ROC (AUC %s)" % _text(record["roc_auc"], 4), "1 - specificity",
                           "sensitivity", [("chance", "base", [0.0, 1.0], [0.0, 1.0], "line"),
                                           ("ROC", "roc", list(fpr), list(tpr), "line")],
                           xlim=(0.0, 1.0), ylim=(0.0, 1.0), marks=marks))
    if pr is not None:
        precision, recall = pr
        share = float(np.sum(labels == 1)) / max(1, int(np.sum((labels == 1) | (labels == 2))))
        points = [("TH %s" % _text(record["th"], None), "th", record["counts"])]
        if best:
            points.append(("chosen TH %s" % _text(best["th"], None), "best", best["counts"]))
        marks = [(name, css, _rate(counts, "TP"), counts["TP"] / (counts["TP"] + counts["FP"]))
                 for name, css, counts in points if counts["TP"] + counts["FP"]]
        plots.append(_plot("pr", "precision-recall (AP %s)" % _text(record["average_precision"], 4),
                           "recall (sensitivity)", "precision (+predictive)",
                           [("precision-recall", "pr", list(recall), list(precision), "step")],
                           xlim=(0.0, 1.0), ylim=(0.0, 1.0), marks=marks,
                           rules=[("share of class 1", "base", share)]))
    finite = outputs[np.isfinite(outputs)]
    if finite.size:
        edges = np.histogram_bin_edges(finite, bins=40)
        bars = [("class %d" % k, "c%d" % k, list(edges),
                 list(np.histogram(outputs[(labels == k) & np.isfinite(outputs)], bins=edges)[0].astype(float)))
                for k in (1, 2)]
        plots.append(_plot("outputs", "outputs by class", "network output", "samples", [], bars=bars))
    parts.append('<div class="plots">%s</div>' % "\n".join(plots))
    parts.append('<div class="matrices">%s%s</div>' % (
        _confusion(record, "", "at TH = %s" % html.escape(_text(record["th"], None))),
        _confusion(record, "best.", "at the chosen TH = %s" % html.escape(_text(best["th"], None))) if best else ""))
    parts.append("<h2>Figures</h2>" + _figures(record, measure_label))
    parts.append("<h2>Settings</h2><table id=\"settings\">%s</table>" % "".join(
        '<tr><th class="name">%s</th><td class="name">%s</td></tr>' % (html.escape(k), html.escape(str(v)))
        for k, v in settings))
    if log is not None and log.head:
        parts.append("<p>The run began:</p><pre id=\"run-head\">%s</pre>" % html.escape("\n".join(log.head)))
    parts.append("<h2>The text report</h2><pre id=\"text-report\">%s</pre>" % html.escape(text))
    parts.append('<script type="application/json" id="report-record">%s</script>'
                 % json.dumps(_plain(record)).replace("</", "<\\/"))
    parts.append("</body></html>\n")
    return "\n".join(parts)


def _plain(value):
    """The record as JSON allows it: a real that is not a number becomes null."""
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_plain(v) for v in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def _rate(counts, kind):
    """TP / (TP + FN) for "TP", FP / (FP + TN) for "FP" (0 for an empty class)."""
    other = {"TP": "FN", "FP": "TN"}[kind]
    total = counts[kind] + counts[other]
    return counts[kind] / total if total else 0.0


def write_page(path, text):
    """Writes the page whole or not at all: a file beside it, then renamed over it."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            f.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def fitted_summary(title, rows, reports):
    """A fitted estimator's summary for a notebook (a fragment, not a page): rows of
    (name, value), then reports of (caption, SetReport) as the closing reports print
    them (class sizes, the five percentages)."""
    out = ['<div class="vostek-summary"><table style="border-collapse: collapse; margin: 6px 0">',
           '<caption style="text-align: left; font-weight: 600">%s</caption>' % html.escape(title)]
    cell = 'style="border: 1px solid #ccd; padding: 2px 8px; text-align: %s"'
    for name, value in rows:
        out.append('<tr><th %s>%s</th><td %s>%s</td></tr>'
                   % (cell % "left", html.escape(name), cell % "right", html.escape(str(value))))
    out.append("</table>")
    if reports:
        out.append('<table style="border-collapse: collapse; margin: 6px 0"><tr><th %s></th>%s</tr>'
                   % (cell % "left", "".join("<th %s>%s</th>" % (cell % "right", w) for w in
                                             ("class 1", "class 2") + tuple(w for _, w in _STATISTICS))))
        for caption, r in reports:
            values = [r.class1, r.class2] + ["%.2f" % getattr(r.statistics, k) for k, _ in _STATISTICS]
            out.append("<tr><th %s>%s</th>%s</tr>" % (cell % "left", html.escape(caption), "".join(
                "<td %s>%s</td>" % (cell % "right", v) for v in values)))
        out.append("</table>")
    return "\n".join(out) + "</div>"
