/*
 * Loads class lists, sample files and tables for Python and returns their contents as tuples of
 * numpy arrays and lists. Each reader checks its arguments with the GIL held, lets the engine read
 * without it, and copies the results into plain vectors or a result object that outlives that
 * block. Errors are raised and Python objects built after the GIL is back. Lists from a file and
 * lists from bytes meet in listSamples, and tables from either source meet in tableTuple, so both
 * sources follow the same rules.
 */
#include "lists.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/class_list.h"
#include "data/sample_file.h"
#include "data/table_file.h"
#include "data/text_file.h"
#include "errors.h"
#include "gil.h"
#include "values.h"

namespace binding {

namespace {

// A list's Samples copied out of the engine: values row after row, labels, names.
struct CopiedSamples {
  // One flat run of floats: sample i occupies the places from i * length up to (i + 1) * length.
  // With length 3, sample 2 starts at place 6.
  std::vector<float> values;
  std::vector<int32_t> labels;
  std::vector<std::string> names;
  // The width shared by all the rows; it stays 0 when nothing was copied.
  int32_t length = 0;
};

// Appends to vectors that are expected to be empty, and reads length values from each entry, so
// length must be the one the set was loaded with. It makes no Python objects and can run without
// the GIL.
void copySamples(const DataSet& set, int32_t length, CopiedSamples& out) {
  out.length = length;
  const size_t width = static_cast<size_t>(length);
  for (const Sample* sample : set.entries) {
    out.values.insert(out.values.end(), sample->data, sample->data + width);
    out.labels.push_back(sample->label);
    out.names.push_back(sample->name);
  }
}

// Returns (X, y, names) of the Samples the engine's reader loads from a list text,
// its names opened from folder base (empty: the working directory), with
// vector_length as given (0: the first vector sets it); ValueError with the
// tool's message for a bad vector.
py::tuple listSamples(const std::string& text, int32_t listLabel, int32_t normalization, int32_t vectorLength,
                      const std::string& base) {
  // Checked before the GIL is released, because raising needs it.
  if (vectorLength < 0) raise(PyExc_ValueError, "vector_length is 0 (the first vector sets it) or above");
  MaybeError error;
  CopiedSamples samples;
  withoutGil([&] {
    SampleStore store;  // freed when the call ends: the Samples are copied out first
    DataSet set;
    // A copy that the loader may change: given 0, it comes back as the length of the first vector,
    // and that value then sets the width of the array.
    int32_t length = vectorLength;
    error = loadClassList(set, store, text, listLabel, normalization, length, BinaryValues::now, base);
    // After an error nothing is copied, and the error kept outside the block is raised once the
    // GIL is held.
    if (!error) copySamples(set, length, samples);
  });
  if (error) raiseError(*error);
  // Rows are counted by the labels, as values holds rows times length floats. Two samples of
  // length 3 give 2 labels and 6 values, hence an array of 2 x 3.
  const auto rows = static_cast<py::ssize_t>(samples.labels.size());
  return py::make_tuple(arrayOf(samples.values, {rows, samples.length}), arrayOf(samples.labels, {rows}),
                        namesList(samples.names));
}

// Reading and parsing are separate steps, so that a list that cannot be read raises OSError here,
// while faults in its contents are raised by listSamples. The GIL is released once for each step.
py::tuple loadList(const std::filesystem::path& file, int32_t listLabel, int32_t normalization, int32_t vectorLength,
                   const std::filesystem::path& base) {
  const std::string path = file.string();
  std::optional<Result<std::string>> text;
  withoutGil([&] { text = readTextFile(path); });
  // The first star opens the optional, which the block above has filled; the test then asks
  // whether the reading succeeded.
  if (!*text) raiseUnreadable(text->error(), "class list");
  return listSamples(**text, listLabel, normalization, vectorLength, base.string());
}

// The forms open_sample_file tries.
enum class SampleForm { any, binary, text };

// Returns the count x length float32 vectors of the sample file that the list
// entry path opens from folder base (empty: the working directory) as the engine
// opens one (form "any": the binary form first, then the text form), or None when
// it yields none; ValueError for an unknown form.
py::object sampleFileVectors(const std::filesystem::path& file, const std::string& formName,
                             const std::filesystem::path& baseFolder) {
  // The name is turned into an enum before any file is touched, so an unknown form raises while
  // the GIL is held and the block below compares no strings.
  SampleForm form = SampleForm::any;
  if (formName == "binary") {
    form = SampleForm::binary;
  } else if (formName == "text") {
    form = SampleForm::text;
  } else if (formName != "any") {
    raise(PyExc_ValueError, "form is \"any\", \"binary\" or \"text\"");
  }
  const std::string name = file.string();
  const std::string base = baseFolder.string();
  std::vector<float> values;
  int32_t count = 0;
  int32_t length = 0;
  withoutGil([&] {
    SampleFile record;
    if (form == SampleForm::any) {
      openSampleFile(record, name, BinaryValues::now, base);
    } else if (form == SampleForm::binary) {
      // The binary reader takes the data path from the record and the header path as an argument,
      // so both are set here. The header's name is derived from the entry's own name before the
      // base folder is put in front.
      record.path = pathUnderBase(base, name);
      openBinarySampleFile(record, pathUnderBase(base, headerPath(name)));
    } else {
      readTextSampleFile(record, pathUnderBase(base, name));
    }
    count = record.count;
    length = record.length;
    // The vectors are separate pointers into memory the record holds, so they are joined into one
    // block here, before the release below. Count and length are saved for the same reason.
    for (const float* vector : record.vectors) values.insert(values.end(), vector, vector + length);
    releaseSampleFile(record);
  });
  // A file that yields nothing is no exception: the caller gets None and can tell it from an
  // array. Past this test both dimensions are positive.
  if (count <= 0 || length <= 0) return py::none();
  return arrayOf(values, {count, length});
}

// A table read by the engine's rules: (feature names, float32 rows x names, the
// labels, the missing mask or None, rows dropped).
// A table's text or file, read by the engine's rules.
py::tuple tableTuple(const std::optional<std::string>& text, const std::string& path, const std::string& label,
                     const std::vector<std::string>& drop, int32_t missing, size_t chunkRows) {
  // A given text is parsed with path as its name in messages; without one, path is opened as a
  // file. Everything after the reading is shared.
  TableRules rules;
  rules.label = label;
  rules.drop = drop;
  // The number is cast to an enum below, so the range is checked first: 3 would otherwise become a
  // value with no named rule.
  if (missing < 0 || missing > 2) raise(PyExc_ValueError, "missing is 0 (refuse), 1 (drop-row) or 2 (mean)");
  rules.missing = static_cast<MissingRule>(missing);
  // A chunk of 0 rows is raised to 1, so the reader always gets a positive size.
  rules.chunkRows = chunkRows > 0 ? chunkRows : 1;
  std::optional<Result<TableData>> read;
  withoutGil([&] { read = text ? readTable(*text, path, rules) : readTableFile(path, rules); });
  if (!*read) raiseError(read->error());
  // Refers into read, which lives until the function returns, so the table is not copied before
  // its Python objects are made.
  const TableData& table = **read;
  const py::ssize_t rows = static_cast<py::ssize_t>(table.labels.size());
  const py::ssize_t columns = static_cast<py::ssize_t>(table.names.size());
  py::object mask = py::none();
  // An empty mask becomes None. Otherwise the bytes are copied as they lie, which relies on one
  // byte per cell, row after row: 3 rows of 4 columns take 12 bytes.
  if (!table.missing.empty()) {
    py::array_t<bool> marks({rows, columns});
    std::memcpy(marks.mutable_data(), table.missing.data(), table.missing.size());
    mask = marks;
  }
  // Labels stay text at this stage; table_classes turns them into 1 and 2 in a separate call.
  py::list labels;
  for (const std::string& text : table.labels) labels.append(py::str(text));
  return py::make_tuple(table.names, arrayOf(table.values, {rows, columns}), labels, mask, table.dropped);
}

// Passing no text is what makes tableTuple open the path.
py::tuple readTablePython(const std::filesystem::path& path, const std::string& label,
                          const std::vector<std::string>& drop, int32_t missing, size_t chunkRows) {
  return tableTuple(std::nullopt, path.string(), label, drop, missing, chunkRows);
}

// The bytes are copied into a string before the GIL is released, so the parser does not depend on
// the Python object. No decoding happens here; the raw bytes go to the engine.
py::tuple parseTablePython(const py::bytes& text, const std::string& label, const std::vector<std::string>& drop,
                           int32_t missing, size_t chunkRows, const std::string& name) {
  return tableTuple(text.cast<std::string>(), name, label, drop, missing, chunkRows);
}

// None is passed on as a null pointer, which leaves the choice of class 1 to the engine. The work
// keeps the GIL, and classOfRow has one entry for each label, in the same order.
py::tuple tableClassesPython(const std::vector<std::string>& labels, const std::optional<std::string>& positive) {
  const Result<TableClasses> classes = tableClasses(labels, positive ? &*positive : nullptr);
  if (!classes) raiseError(classes.error());
  return py::make_tuple(classes->class1, classes->class2,
                        arrayOf(classes->classOfRow, {static_cast<py::ssize_t>(classes->classOfRow.size())}));
}

}  // namespace

// The folder defaults use arg_v with a text of their own, so that signatures show '' for the
// default path instead of the repr of a path object.
void bindLists(py::module_& m) {
  m.def("read_table", &readTablePython, py::arg("path"), py::arg("label"), py::arg("drop") = std::vector<std::string>(),
        py::arg("missing") = 0, py::arg("chunk_rows") = 8192,
        "Reads a CSV or TSV table as the named commands do: (feature names, float32 rows x features, the labels, "
        "the missing mask or None, rows dropped); missing 0 refuses a missing cell, 1 drops its row, 2 keeps it "
        "as NaN in the mask. OSError when the table cannot be read, ValueError with the reason for a bad one.");
  m.def("parse_table", &parseTablePython, py::arg("text"), py::arg("label"),
        py::arg("drop") = std::vector<std::string>(), py::arg("missing") = 0, py::arg("chunk_rows") = 8192,
        py::arg("name") = "the table", "read_table of a table's bytes (name: what its faults call it).");
  m.def("table_classes", &tableClassesPython, py::arg("labels"), py::arg("positive") = py::none(),
        "The two classes of a label column: (class 1 text, class 2 text, int32 1 or 2 per label); labels that "
        "read as one number are one class; class 1 is positive, else the second in sorted order. ValueError for "
        "other than two classes or a positive value none of them.");
  m.def("load_list", &loadList, py::arg("path"), py::arg("list_label") = 0, py::arg("normalization") = 0,
        py::arg("vector_length") = 0, py::arg_v("base", std::filesystem::path(), "''"),
        "Loads a class list as the tool does: (X float32, y int32, names); names are opened as the tool run in "
        "folder base opens them (\"\": the working directory; the list path itself is not under base), and "
        "vector_length 0 lets the first vector set the length. OSError when the list cannot be read, ValueError "
        "with the tool's message for a bad vector.");
  // Bytes rather than str are taken, so a list in any encoding reaches the parser unchanged, as it
  // would from a file.
  m.def(
      "parse_list",
      [](const py::bytes& text, int32_t listLabel, int32_t normalization, int32_t vectorLength,
         const std::filesystem::path& base) {
        return listSamples(text.cast<std::string>(), listLabel, normalization, vectorLength, base.string());
      },
      py::arg("text"), py::arg("list_label") = 0, py::arg("normalization") = 0, py::arg("vector_length") = 0,
      py::arg_v("base", std::filesystem::path(), "''"),
      "Loads the class list of this text (bytes) as load_list loads a file's.");
  m.def("open_sample_file", &sampleFileVectors, py::arg("path"), py::arg("form") = "any",
        py::arg_v("base", std::filesystem::path(), "''"),
        "Returns the (count, length) float32 vectors of a sample file as a list entry opens it from folder base "
        "(\"\": the working directory; the \".hea\" header path taken from the name, then put under base) "
        "(form \"any\": binary with its header first, then text; or only \"binary\" or \"text\"), or None "
        "when it yields none.");
}

}  // namespace binding
