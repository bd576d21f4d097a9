#include "data/class_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/normalization.h"
#include "data/sample_file.h"
#include "data/sample_store.h"

namespace {

// One data path may pair with another header from another base ("a.d/x" from
// the working directory has the header "a.hea", "x" from "a.d" has "a.d/x.hea"),
// so the key holds both; from the working directory the name alone decides both.
std::string keptKey(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  return pathUnderBase(base, name) + '\n' + pathUnderBase(base, headerPath(name));
}

// Whether the method changes each vector while it loads: the Samples of every
// entry then need values of their own, so files are not shared between entries.
bool normalizesAtLoad(int32_t method) { return method == normalizationEnergy || method == normalizationRange; }

Sample* makeSample(SampleStore& store, float* data, int32_t length, const std::string& name, int32_t label) {
  Sample& sample = store.samples.emplace_back();
  sample.data = data;
  sample.length = length;
  sample.name = name;
  sample.label = label;
  return &sample;
}

// Splits the label off the end of line. Only the space is a blank, and index 0
// is never a separator, so blanks at the start of a line stay in the name.
int32_t splitLabel(std::string& line) {
  if (line.empty()) return 0;
  size_t i = line.size() - 1;
  while (i > 0 && line[i] == ' ') --i;
  if (i == 0) return 0;
  while (i > 0 && line[i] != ' ') --i;
  if (i == 0) return 0;
  std::string tail = line.substr(i + 1);
  TextCursor cursor = cursorOver(tail);
  int32_t label = 0;
  if (!scanInt(cursor, label)) label = 0;
  // Cut at the run of blanks that ends at the separator, back to the line start.
  size_t cut = i;
  while (cut > 0 && line[cut - 1] == ' ') --cut;
  line.resize(cut);
  return label;
}

Error lengthDiffers(ErrorKind kind, const std::string& name, int32_t found, int32_t wanted) {
  Error error = errorAbout(kind, name);
  error.found = found;
  error.wanted = wanted;
  return error;
}

// Returns the number of the line that ends just before end (1 for the first):
// a line feed, or a carriage return not followed by one, ends a line.
int64_t lineNumberBefore(const char* begin, const char* end) {
  int64_t line = 1;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 >= end || p[1] != '\n'))) ++line;
  }
  return line;
}

// Why name gave no sample file: the system's reason it could not be opened, or
// 0 when a file of that name is there (it is no sample file).
int whyNoSampleFile(const std::string& base, const std::string& name) {
  struct stat status {};
  if (::stat(pathUnderBase(base, name).c_str(), &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? EISDIR : 0;
}

}  // namespace

int readListLine(TextCursor& cursor, std::string& line, int32_t* label) {
  line.clear();
  while (true) {
    if (cursor.pos >= cursor.end) {
      line.clear();
      return -1;
    }
    const char c = *cursor.pos++;
    if (c == '\r' || c == '\n') {
      if (line.empty()) continue;
      break;
    }
    line.push_back(c);
  }
  if (label != nullptr) *label = splitLabel(line);
  // A name ends at a NUL byte, as a terminated string does: the file opened, the
  // header path and the Sample name all see the same text.
  const size_t terminator = line.find('\0');
  if (terminator != std::string::npos) line.resize(terminator);
  return 1;
}

MaybeError loadClassList(DataSet& set, SampleStore& store, const std::string& listText, int32_t listLabel, int32_t normalizationType,
                         int32_t& vector_length, BinaryValues when, const std::string& base) {
  const size_t firstNew = set.entries.size();
  TextCursor cursor = cursorOver(listText);
  std::string name;
  int32_t label = 0;
  while (readListLine(cursor, name, &label) == 1) {
    const char* const lineEnd = cursor.pos - 1;  // the line break that ended it
    auto atLine = [&](Error error) {
      error.line = lineNumberBefore(listText.data(), lineEnd);
      return error;
    };
    if (label == 0 && listLabel != 0) label = listLabel;
    // A file entry's record: one kept from an earlier entry of the same name, or opened now.
    const bool shared = !normalizesAtLoad(normalizationType);
    SampleFile* kept = nullptr;
    const std::string key = keptKey(base, name);
    if (shared) {
      const auto known = store.keptByName.find(key);
      // A record whose values wait is of no use to a list that wants them now.
      if (known != store.keptByName.end() && (when == BinaryValues::later || openSampleValues(*known->second))) {
        kept = known->second;
      }
    }
    SampleFile record;
    if (kept == nullptr) openSampleFile(record, name, when, base);
    const SampleFile& source = kept != nullptr ? *kept : record;
    if (source.count != 0 && source.length != 0) {
      if (vector_length == 0) {
        vector_length = source.length;
      } else if (source.length != vector_length) {
        return atLine(lengthDiffers(ErrorKind::FileVectorLengthDiffers, name, source.length, vector_length));
      }
      if (kept == nullptr) {
        kept = &keepSampleFileOpen(store, record);
        if (shared) store.keptByName.emplace(key, kept);
      }
      std::string sampleName = name + "_";
      const size_t stem = sampleName.size();
      const bool waiting = kept->vectors.empty();  // binary values read later
      for (int32_t i = 0; i < kept->count; ++i) {
        float* vector = waiting ? nullptr : kept->vectors[static_cast<size_t>(i)];
        if (!waiting) normalizeVectorAtLoad(vector, vector_length, normalizationType);
        sampleName.resize(stem);
        sampleName += std::to_string(i);  // "%s_%d"
        Sample* sample = makeSample(store, vector, vector_length, sampleName, label);
        if (waiting) {
          sample->source = kept;
          sample->sourceIndex = i;
        }
        set.entries.push_back(sample);
      }
    } else {
      std::vector<float> values;
      float value;
      while (scanFloat(cursor, value)) values.push_back(value);
      if (values.empty()) {
        Error error = atLine(errorAbout(ErrorKind::InlineVectorEmpty, name));
        error.errnoValue = whyNoSampleFile(base, name);
        return error;
      }
      const int32_t count = static_cast<int32_t>(values.size());
      if (vector_length == 0) {
        vector_length = count;
      } else if (count != vector_length) {
        return atLine(lengthDiffers(ErrorKind::InlineVectorLengthDiffers, name, count, vector_length));
      }
      normalizeVectorAtLoad(values.data(), vector_length, normalizationType);
      std::vector<float>& own = store.values.emplace_back(std::move(values));
      set.entries.push_back(makeSample(store, own.data(), vector_length, name, label));
      releaseSampleFile(record);
    }
  }
  if (set.entries.size() == firstNew) return std::nullopt;
  for (size_t e = firstNew; e < set.entries.size(); ++e) {
    const int32_t entryLabel = set.entries[e]->label;
    bool known = false;
    for (int32_t l : set.labels) known = known || l == entryLabel;
    if (!known) set.labels.push_back(entryLabel);
  }
  while (set.classIndex.size() < set.labels.size()) set.classIndex.emplace_back();
  for (size_t k = 0; k < set.labels.size(); ++k) {
    for (size_t e = firstNew; e < set.entries.size(); ++e) {
      if (set.entries[e]->label == set.labels[k]) {
        set.classIndex[k].push_back(static_cast<int32_t>(e));
      }
    }
  }
  return std::nullopt;
}

MaybeError loadSampleValues(const std::vector<Sample*>& samples, int32_t normalizationType) {
  for (Sample* sample : samples) {
    if (sample == nullptr || sample->data != nullptr || sample->source == nullptr) continue;
    SampleFile& file = *sample->source;
    if (!openSampleValues(file)) return errorAbout(ErrorKind::SampleFileChanged, file.path);
    sample->data = file.vectors[static_cast<size_t>(sample->sourceIndex)];
    normalizeVectorAtLoad(sample->data, sample->length, normalizationType);
  }
  return std::nullopt;
}

void releaseSampleValues(SampleStore& store, const std::vector<Sample*>& drop, const std::vector<Sample*>& keep) {
  std::unordered_set<const float*> kept;
  for (const Sample* sample : keep) {
    if (sample != nullptr && sample->data != nullptr) kept.insert(sample->data);
  }
  // Values that only dropped Samples hold (a name listed twice shares one record).
  std::unordered_set<const float*> unused;
  for (Sample* sample : drop) {
    if (sample == nullptr || sample->data == nullptr || sample->source != nullptr) continue;
    if (kept.count(sample->data) == 0) unused.insert(sample->data);
    sample->data = nullptr;
  }
  if (unused.empty()) return;
  for (std::vector<float>& values : store.values) {
    if (unused.count(values.data()) != 0) values = std::vector<float>();
  }
  for (SampleFile& record : store.files) {
    if (record.kind == sampleFileText && unused.count(record.values.data()) != 0) releaseSampleFile(record);
  }
  // A released record yields no vectors: no later entry of its name may take it.
  for (auto it = store.keptByName.begin(); it != store.keptByName.end();) {
    it = it->second->kind == sampleFileNone ? store.keptByName.erase(it) : std::next(it);
  }
}
