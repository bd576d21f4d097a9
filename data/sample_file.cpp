#include "data/sample_file.h"

#include <limits>
#include <utility>

#include "data/number_scan.h"
#include "data/text_file.h"
#include "platform/files.h"

namespace {

// Reads the header at header into record's count and length; false, with both
// 0, when it does not fit.
bool readBinaryHeader(SampleFile& record, const std::string& header) {
  record.count = record.length = 0;
  // A FIFO or device in place of the header would block the read.
  if (!isRegularFile(header)) return false;
  const Result<std::string> text = readTextFile(header);
  if (!text) return false;  // not a binary file: the text form may fit
  TextCursor cursor = cursorOver(*text);
  int32_t count = 0, length = 0;
  if (!scanInt(cursor, count) || !scanInt(cursor, length) || count <= 0 || length <= 0) return false;
  record.count = count;
  record.length = length;
  return true;
}

// Both factors are below 2^31, so the product of three fits 64 bits.
uint64_t binaryBytes(const SampleFile& record) {
  return static_cast<uint64_t>(record.count) * static_cast<uint64_t>(record.length) * sizeof(float);
}

}  // namespace

void openSampleFile(SampleFile& record, const std::string& name, BinaryValues when, const std::string& base) {
  record = SampleFile{};
  record.path = pathUnderBase(base, name);
  // The header rule reads the name as the list gives it, so that a full stop in
  // base never decides where the header is.
  const std::string header = pathUnderBase(base, headerPath(name));
  if (when == BinaryValues::later) {
    if (readBinaryHeader(record, header) && fileImageFits(record.path, binaryBytes(record))) {
      record.kind = sampleFileBinary;
      return;
    }
    record.count = record.length = 0;
    readTextSampleFile(record, record.path);
    return;
  }
  if (!openBinarySampleFile(record, header)) readTextSampleFile(record, record.path);
}

std::string pathUnderBase(const std::string& base, const std::string& name) {
  if (base.empty() || name.empty() || name[0] == '/') return name;
  return base.back() == '/' ? base + name : base + "/" + name;
}

bool openSampleValues(SampleFile& record) {
  if (!record.vectors.empty()) return true;
  if (!openFileImage(record.path, binaryBytes(record), record.image)) return false;
  float* first = static_cast<float*>(record.image.data);
  record.vectors.resize(static_cast<size_t>(record.count));
  for (size_t i = 0; i < record.vectors.size(); ++i) {
    record.vectors[i] = first + i * static_cast<size_t>(record.length);
  }
  return true;
}

std::string headerPath(const std::string& path) {
  size_t cut = path.size();
  for (size_t i = path.size(); i-- > 1;) {
    if (path[i] == '.') {
      cut = i;
      break;
    }
  }
  return path.substr(0, cut) + ".hea";
}

bool openBinarySampleFile(SampleFile& record) { return openBinarySampleFile(record, headerPath(record.path)); }

bool openBinarySampleFile(SampleFile& record, const std::string& header) {
  if (!readBinaryHeader(record, header)) return false;
  if (!openSampleValues(record)) {
    record.count = record.length = 0;
    return false;
  }
  record.kind = sampleFileBinary;
  return true;
}

bool readTextSampleFile(SampleFile& record, const std::string& path) {
  // Only regular files: a FIFO or device named in a list must not block the run.
  if (!isRegularFile(path)) return false;
  const Result<std::string> text = readTextFile(path);
  if (!text) return false;  // a file that yields no vector, as the reader has always taken it
  TextCursor cursor = cursorOver(*text);
  std::vector<float> values;
  float value;
  while (scanFloat(cursor, value)) values.push_back(value);
  if (values.size() < 2 || values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  record.values = std::move(values);
  record.length = static_cast<int32_t>(record.values.size());
  record.count = 1;
  record.vectors.assign(1, record.values.data());
  record.kind = sampleFileText;
  return true;
}

void releaseSampleFile(SampleFile& record) {
  record.values = std::vector<float>();
  releaseFileImage(record.image);
  record.vectors = std::vector<float*>();
  record.count = record.length = 0;
  record.kind = sampleFileNone;
}
