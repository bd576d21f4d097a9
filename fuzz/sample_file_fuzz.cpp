// Sample file readers: header text and data bytes of any kind. The first byte
// says how long the header is (255: no header at all); the rest is the data
// file, which is also read as a text sample file. Normalizing a mapped vector
// in memory must never reach the file.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "data/sample_file.h"
#include "fuzz_support.h"

namespace {

std::string dataPath;
std::string headerFile;

void checkRecord(const SampleFile& record) {
  if (record.count == 0 || record.length == 0) {
    FUZZ_CHECK(record.count == 0 && record.length == 0);
    FUZZ_CHECK(record.vectors.empty());
    return;
  }
  FUZZ_CHECK(record.count > 0 && record.length > 0);
  FUZZ_CHECK(record.vectors.size() == static_cast<size_t>(record.count));
  FUZZ_CHECK(record.kind == sampleFileBinary || record.kind == sampleFileText);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = setUpHarness();
  dataPath = dir + "/sample.f32";
  headerFile = headerPath(dataPath);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t headerLength = data[0] == 255 ? 0 : data[0] < size - 1 ? data[0] : size - 1;
  const std::string header(reinterpret_cast<const char*>(data + 1), headerLength);
  const std::string bytes(reinterpret_cast<const char*>(data + 1 + headerLength), size - 1 - headerLength);

  // The header path of any text: cut at its last full stop after index 0, then ".hea".
  const std::string path = headerPath(bytes);
  FUZZ_CHECK(path.size() >= 4 && path.compare(path.size() - 4, 4, ".hea") == 0);
  FUZZ_CHECK(bytes.compare(0, path.size() - 4, path, 0, path.size() - 4) == 0);

  writeFile(dataPath, bytes);
  if (data[0] == 255) {
    ::unlink(headerFile.c_str());
  } else {
    writeFile(headerFile, header);
  }

  SampleFile record;
  openSampleFile(record, dataPath);
  checkRecord(record);
  if (record.kind == sampleFileBinary) {
    FUZZ_CHECK(static_cast<uint64_t>(record.count) * static_cast<uint64_t>(record.length) * 4 == bytes.size());
    for (float* vector : record.vectors) {
      for (int32_t i = 0; i < record.length; ++i) vector[i] = -vector[i];
    }
    FUZZ_CHECK(readFile(dataPath) == bytes);
  }
  releaseSampleFile(record);
  checkRecord(record);

  SampleFile text;
  FUZZ_CHECK(readTextSampleFile(text, dataPath) == (text.count == 1));
  checkRecord(text);
  if (text.count == 1) FUZZ_CHECK(text.length >= 2 && text.vectors[0] == text.values.data());
  releaseSampleFile(text);
  return 0;
}
