/*
 * Gives the engine's result structs Python classes that act like read-only named tuples. A table
 * per record lists its fields in order; defineFields derives properties, sequence access,
 * comparison, hash and repr from it, and addReduce pickles a record as a call of its own
 * constructor. The table order is therefore also the positional order the constructors must
 * accept. Epoch goes further and is built from its table by recordOf, through the setters.
 * bindRecords joins these parts for the four classes and adds two functions that return the
 * console's text for a record.
 */
#include "records.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "text/console_text.h"

namespace binding {

namespace {

// One field of a record: its name, how it is read, and (for records made from
// their field values) how it is set.
template <typename Record>
struct Field {
  // Only the pointer is kept, so the name has to be a string that lives as long as the table, as
  // the literals below do.
  const char* name;
  // These are plain function pointers, so a table entry can use a lambda only if it captures
  // nothing.
  py::object (*get)(const Record&);
  // It may stay null where the class has a constructor with typed parameters. recordOf calls it
  // without a test, so a table passed there needs a setter in each entry.
  void (*set)(Record&, const py::handle&) = nullptr;
};

// The order of the entries is the order of positions, of _fields and of the pickled values, so
// moving an entry changes what existing pickles and index accesses mean.
template <typename Record>
using Fields = std::vector<Field<Record>>;

// The tuple is built anew from the record at each call, and the other sequence methods rest on it.
template <typename Record>
py::tuple valuesOf(const Fields<Record>& fields, const Record& record) {
  py::tuple values(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) values[i] = fields[i].get(record);
  return values;
}

// Defines the record's fields as read-only properties, and read-only access by
// position as well (len, [i], iteration, == against its own kind and against
// tuples, hash), _fields, _asdict and repr, as the named tuples it replaces had.
template <typename Record>
void defineFields(py::class_<Record>& type, const Fields<Record>& fields) {
  py::tuple names(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    names[i] = py::str(fields[i].name);
    type.def_property_readonly(fields[i].name, fields[i].get);
  }
  type.attr("_fields") = names;
  // The lambda holds its own copy of the table, so the methods defined below do not depend on the
  // lifetime of the reference passed in.
  auto values = [fields](const Record& r) { return valuesOf(fields, r); };
  // Indexing is handed to the tuple, which brings negative positions, slices and IndexError with
  // it. The py::object around the item fetches it while the temporary tuple still exists. Hashing
  // the tuple makes a record and a tuple equal to it share one hash, as dictionaries require.
  type.def("__len__", [values](const Record& r) { return values(r).size(); })
      .def("__getitem__", [values](const Record& r, const py::object& index) { return py::object(values(r)[index]); })
      .def("__iter__", [values](const Record& r) { return py::iter(values(r)); })
      .def("__hash__", [values](const Record& r) { return py::hash(values(r)); })
      .def("__eq__",
           [values](const Record& r, const py::object& other) -> py::object {
             // Both sides are compared as tuples, so equality goes field by field and, for a
             // record inside a record, through that record's own comparison.
             if (py::isinstance<Record>(other)) return values(r).attr("__eq__")(values(other.cast<const Record&>()));
             if (py::isinstance<py::tuple>(other)) return values(r).attr("__eq__")(other);
             // NotImplemented lets Python ask the other operand and then fall back to identity, so
             // comparing with a list, for example, gives False and no error.
             return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           })
      .def("_asdict",
           [values, names](const Record& r) {
             py::dict dict;
             const py::tuple v = values(r);
             for (size_t i = 0; i < names.size(); ++i) dict[names[i]] = v[i];
             return dict;
           })
      .def("__repr__", [values, names](const Record& r) {
        const py::tuple v = values(r);
        // The name is read from the Python class, so repr follows the name given in bindRecords
        // and not the C++ type.
        std::string text = py::str(py::type::of<Record>().attr("__name__")).cast<std::string>() + "(";
        for (size_t i = 0; i < names.size(); ++i) {
          // Counts of 3, 4, 1 and 2 print as "ConfusionCounts(TP=3, TN=4, FN=1, FP=2)".
          text += (i > 0 ? ", " : "") + names[i].cast<std::string>() + "=" + py::repr(v[i]).cast<std::string>();
        }
        return text + ")";
      });
}

// Makes the record class picklable and copyable: it is rebuilt by its constructor
// from state(record).
template <typename Record, typename State>
void addReduce(py::class_<Record>& type, State state) {
  // The method takes the Python object and not the record, because the class to rebuild is read
  // from it. State must return a tuple whose items fit the constructor by position.
  type.def("__reduce__", [state](const py::object& self) {
    return py::make_tuple(py::type::of(self), state(self.cast<const Record&>()));
  });
}

// Returns the record made from its field values, given by position or by name;
// TypeError for a missing, repeated or unknown one.
template <typename Record>
Record recordOf(const char* type, const Fields<Record>& fields, const py::args& args, const py::kwargs& kwargs) {
  if (args.size() > fields.size())
    raise(PyExc_TypeError, std::string(type) + " takes " + std::to_string(fields.size()) + " fields");
  // A default py::object is a null handle and means "not given". Python's None is a real object,
  // so passing None counts as giving the field.
  std::vector<py::object> values(fields.size());
  for (size_t i = 0; i < args.size(); ++i) values[i] = args[i];
  size_t named = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!kwargs.contains(fields[i].name)) continue;
    // The slot is already taken only if a positional argument filled it, since kwargs cannot hold
    // one name twice.
    if (values[i]) raise(PyExc_TypeError, std::string(type) + " got " + fields[i].name + " twice");
    values[i] = kwargs[fields[i].name];
    ++named;
  }
  // Each keyword that matches a field was counted. With epoch=1 and foo=2, named is 1 and kwargs
  // holds 2, so something in it belongs to no field.
  if (named != kwargs.size()) raise(PyExc_TypeError, std::string(type) + " got an unknown field");
  Record record;
  // Setters run in table order, which matters for Epoch: its validation setters look at a flag
  // that an earlier entry has set.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!values[i]) raise(PyExc_TypeError, std::string(type) + " needs " + fields[i].name);
    fields[i].set(record, values[i]);
  }
  return record;
}

// A NumPy scalar keeps the single precision visible in Python, where a plain float would show the
// widened double. Python caches the import, so repeated calls only look the module up.
py::object float32(float value) { return py::module_::import("numpy").attr("float32")(value); }

// There are no setters because the constructor takes the four tallies itself; its parameters must
// keep this order for pickles to come back right.
const Fields<ConfusionCounts> countsFields = {
    {"TP", [](const ConfusionCounts& c) { return py::object(py::int_(c.TP)); }},
    {"TN", [](const ConfusionCounts& c) { return py::object(py::int_(c.TN)); }},
    {"FN", [](const ConfusionCounts& c) { return py::object(py::int_(c.FN)); }},
    {"FP", [](const ConfusionCounts& c) { return py::object(py::int_(c.FP)); }},
};

// Same order as the constructor's parameters in bindRecords, by which a pickled record is rebuilt.
const Fields<ClassStatistics> statisticsFields = {
    {"sensitivity", [](const ClassStatistics& s) { return float32(s.sensitivity); }},
    {"specificity", [](const ClassStatistics& s) { return float32(s.specificity); }},
    {"positivePredictive", [](const ClassStatistics& s) { return float32(s.positivePredictive); }},
    {"negativePredictive", [](const ClassStatistics& s) { return float32(s.negativePredictive); }},
    {"accuracy", [](const ClassStatistics& s) { return float32(s.accuracy); }},
};

// The validation fields are None without a validation pass, and set only with one.
template <typename T, typename Get>
py::object validationValue(const EpochRecord& r, Get get) {
  // T fixes the Python type: double gives a float, int32_t an int, and ClassStatistics an object
  // with its own copy of the values.
  return r.validated.validated ? py::cast(static_cast<T>(get(r.validated))) : py::none();
}

// The entry "validated" has to stay ahead of the validation fields, whose setters depend on it.
// Reals widen from float32 to Python's double exactly, so a value read from one Epoch and given to
// another narrows back to the same number.
const Fields<EpochRecord> epochFields = {
    {"epoch", [](const EpochRecord& r) { return py::object(py::int_(r.scored.epoch)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.epoch = v.cast<int32_t>(); }},
    {"mean1", [](const EpochRecord& r) { return py::object(py::float_(r.scored.mean1)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.mean1 = v.cast<float>(); }},
    {"mean2", [](const EpochRecord& r) { return py::object(py::float_(r.scored.mean2)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.mean2 = v.cast<float>(); }},
    {"population_age", [](const EpochRecord& r) { return py::object(py::int_(r.scored.populationAge)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.populationAge = v.cast<int32_t>(); }},
    {"mean_age", [](const EpochRecord& r) { return py::object(py::float_(r.scored.meanAge)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.meanAge = v.cast<float>(); }},
    {"total_fitness", [](const EpochRecord& r) { return py::object(py::float_(r.scored.totalFitness)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.totalFitness = v.cast<float>(); }},
    {"best_mean1", [](const EpochRecord& r) { return py::object(py::float_(r.scored.bestMean1)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.bestMean1 = v.cast<float>(); }},
    {"best_mean2", [](const EpochRecord& r) { return py::object(py::float_(r.scored.bestMean2)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.bestMean2 = v.cast<float>(); }},
    {"best_fitness", [](const EpochRecord& r) { return py::object(py::float_(r.scored.bestFitness)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.bestFitness = v.cast<float>(); }},
    {"best_age", [](const EpochRecord& r) { return py::object(py::int_(r.scored.bestAge)); },
     [](EpochRecord& r, const py::handle& v) { r.scored.bestAge = v.cast<int32_t>(); }},
    {"validated", [](const EpochRecord& r) { return py::object(py::bool_(r.validated.validated)); },
     [](EpochRecord& r, const py::handle& v) { r.validated.validated = v.cast<bool>(); }},
    {"validation_fitness",
     [](const EpochRecord& r) { return validationValue<double>(r, [](const EpochValidated& p) { return p.fitness; }); },
     [](EpochRecord& r, const py::handle& v) {
       // Without a validation pass the value is dropped before any cast. A pickled Epoch of that
       // kind carries None here, which the cast to float would refuse. Likewise validated=False
       // with validation_fitness=0.5 reads back as None.
       if (r.validated.validated) r.validated.fitness = v.cast<float>();
     }},
    {"validation_statistics",
     [](const EpochRecord& r) {
       return validationValue<ClassStatistics>(r, [](const EpochValidated& p) { return p.statistics; });
     },
     [](EpochRecord& r, const py::handle& v) {
       // With a pass the value must be a ClassStatistics object; a bare tuple of five numbers is
       // not converted.
       if (r.validated.validated) r.validated.statistics = v.cast<ClassStatistics>();
     }},
    {"best_validation_fitness",
     [](const EpochRecord& r) {
       return validationValue<double>(r, [](const EpochValidated& p) { return p.bestFitness; });
     },
     [](EpochRecord& r, const py::handle& v) {
       if (r.validated.validated) r.validated.bestFitness = v.cast<float>();
     }},
    {"best_validation_epoch",
     [](const EpochRecord& r) {
       return validationValue<int32_t>(r, [](const EpochValidated& p) { return p.bestEpoch; });
     },
     [](EpochRecord& r, const py::handle& v) {
       if (r.validated.validated) r.validated.bestEpoch = v.cast<int32_t>();
     }},
    {"best_validation_statistics",
     [](const EpochRecord& r) {
       return validationValue<ClassStatistics>(r, [](const EpochValidated& p) { return p.bestStatistics; });
     },
     [](EpochRecord& r, const py::handle& v) {
       if (r.validated.validated) r.validated.bestStatistics = v.cast<ClassStatistics>();
     }},
};

// The set's name is not in this table, so length, positions, comparison and repr leave it out:
// reports on two sets with the same numbers compare equal.
const Fields<SetReport> setReportFields = {
    {"class1", [](const SetReport& r) { return py::object(py::int_(r.report.class1)); }},
    {"class2", [](const SetReport& r) { return py::object(py::int_(r.report.class2)); }},
    {"statistics", [](const SetReport& r) { return py::cast(r.report.statistics); }},
};

// Names are compared with what setName returns, so the texts Python reads from a report are the
// ones accepted here.
SetKind setKindOf(const std::string& name) {
  for (SetKind kind : {SetKind::training, SetKind::validation, SetKind::test}) {
    if (name == setName(kind)) return kind;
  }
  raise(PyExc_ValueError, "a set is \"training\", \"validation\" or \"test\"");
}

// A 32-bit tally from Python; ValueError beyond 0 ... 2**31 - 1.
int32_t tally(const py::object& value, const char* name) {
  // py::int_ converts as Python's int() does, so NumPy integers are taken and 3.7 becomes 3. The
  // range is tested in 64 bits, where 2147483648 is still itself; narrowing first could turn it
  // negative.
  const long long n = py::int_(value).cast<long long>();
  if (n < 0 || n > INT32_MAX) raise(PyExc_ValueError, std::string(name) + " is a 32-bit tally, 0 ... 2**31 - 1");
  return static_cast<int32_t>(n);
}

}  // namespace

void bindRecords(py::module_& m) {
  py::class_<ConfusionCounts> counts(m, "ConfusionCounts",
                                     "Tallies of labelled decisions: TP label 1 called 1, TN label 2 called 2, FN "
                                     "label 1 called 2, FP label 2 called 1.");
  // The parameters are plain objects so that tally does the conversion and can name the field in
  // its error.
  counts.def(py::init([](const py::object& tp, const py::object& tn, const py::object& fn, const py::object& fp) {
               return ConfusionCounts{tally(tp, "TP"), tally(tn, "TN"), tally(fn, "FN"), tally(fp, "FP")};
             }),
             py::arg("TP") = 0, py::arg("TN") = 0, py::arg("FN") = 0, py::arg("FP") = 0);
  defineFields(counts, countsFields);
  addReduce(counts, [](const ConfusionCounts& c) { return valuesOf(countsFields, c); });

  // This class is defined before Epoch and SetReport. pybind11 writes a signature when a function
  // is defined, and SetReport's constructor would show the C++ name of a type not yet known.
  py::class_<ClassStatistics> statistics(
      m, "ClassStatistics",
      "The five percentages of the tool's reports (0 ... 100, float32), each 0 where its guard fails.");
  // Arguments narrow to float32. The NumPy scalars of a pickled state convert back without loss,
  // having been float32 before.
  statistics.def(py::init([](float se, float sp, float ppv, float npv, float acc) {
                   return ClassStatistics{se, sp, ppv, npv, acc};
                 }),
                 py::arg("sensitivity") = 0.0f, py::arg("specificity") = 0.0f, py::arg("positivePredictive") = 0.0f,
                 py::arg("negativePredictive") = 0.0f, py::arg("accuracy") = 0.0f);
  defineFields(statistics, statisticsFields);
  addReduce(statistics, [](const ClassStatistics& s) { return valuesOf(statisticsFields, s); });

  py::class_<EpochRecord> epoch(m, "Epoch",
                                "One epoch of a training run, as the console's epoch, bOrg and vld lines show it. "
                                "Reals are the float32 values of the run (as Python floats); the validation "
                                "fields are None without a validation pass.");
  // Taking args and kwargs whole leaves the matching of names to recordOf, so a field added to
  // epochFields reaches the constructor without a change here. It also makes all fields required,
  // unlike the defaults of the two classes above.
  epoch.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
    return recordOf("Epoch", epochFields, args, kwargs);
  }));
  defineFields(epoch, epochFields);
  // The values go back through recordOf by position, with None in the validation fields when there
  // was no pass.
  addReduce(epoch, [](const EpochRecord& r) { return valuesOf(epochFields, r); });

  py::class_<SetReport> setReport(m, "SetReport",
                                  "One closing report: the Samples of the set's first and second label, and its "
                                  "ClassStatistics.");
  setReport.def(py::init([](int32_t class1, int32_t class2, const ClassStatistics& statistics, const std::string& set) {
                  // An unknown set name raises ValueError in setKindOf before a report is made.
                  return SetReport{SetReported{setKindOf(set), class1, class2, statistics}};
                }),
                py::arg("class1"), py::arg("class2"), py::arg("statistics"), py::arg("set") = "training");
  defineFields(setReport, setReportFields);
  // Defined by hand because it stands outside the table; it is reached by name only, not by
  // position.
  setReport.def_property_readonly(
      "set", [](const SetReport& r) { return setName(r.report.set); }, "\"training\", \"validation\" or \"test\".");
  // The state is written out so that the set travels as the constructor's fourth argument. With
  // valuesOf it would be lost, and a report on the test set would come back as "training", the
  // default.
  addReduce(setReport, [](const SetReport& r) {
    return py::make_tuple(r.report.class1, r.report.class2, py::cast(r.report.statistics), setName(r.report.set));
  });

  // The console's texts of the records, for Python's verbose runs.
  m.def(
      "epoch_text",
      [](const EpochRecord& r) { return trainingEventText(r.scored) + trainingEventText(r.validated); },
      py::arg("epoch"),
      "Returns what the console prints for an Epoch: its epoch line, its bOrg line and, after a validation "
      "pass, the best pass so far.");
  m.def(
      "set_report_text",
      [](const std::string& set, const SetReport& r) {
        // The set is changed in a copy, so the caller's report stays as it is. The argument wins
        // over the report's own set: one made with the default "training" prints as a test report
        // when set is "test".
        SetReported report = r.report;
        report.set = setKindOf(set);
        return trainingEventText(report);
      },
      py::arg("set"), py::arg("report"),
      "Returns a closing report on a set (\"training\", \"validation\" or \"test\") as the console prints it.");
}

}  // namespace binding
