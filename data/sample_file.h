#pragma once
// Sample files: the binary form (raw little-endian float32 values described by a
// ".hea" header beside them, mapped copy-on-write) and the text form (numbers
// that make one vector).
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/mapped_file.h"

// What a record holds, by the codes the record has always carried.
enum SampleFileKind : int32_t {
  sampleFileNone = 0,     // nothing opened
  sampleFileText = 11,    // text form read into values
  sampleFileBinary = 13,  // binary form opened (mapped, or read when small)
};

// One opened sample file. It either yields vectors (count and length both above
// 0, vectors holding count pointers) or yields none (count and length both 0).
struct SampleFile {
  SampleFileKind kind = sampleFileNone;
  FileImage image;              // binary form: the whole data file (mapped copy-on-write, or read)
  int32_t count = 0;            // number of vectors
  int32_t length = 0;           // values per vector
  std::vector<float*> vectors;  // first value of each vector, into image or values
  std::string path;             // the sample file path as named (UTF-8)
  std::vector<float> values;    // text form: the single vector's values
};

// When a binary sample file's values are read: at once, or when asked for
// (openSampleValues), as by a process that keeps only a share of the samples.
enum class BinaryValues { now, later };

// Fills record from the list entry name as the tool opens it when run in folder
// base (empty: the working directory): the binary form first, then the text
// form. Whether it yields vectors shows in count and length. With later, a
// binary file's header is read and its size checked, but its values wait
// (vectors stays empty).
void openSampleFile(SampleFile& record, const std::string& name, BinaryValues when = BinaryValues::now,
                    const std::string& base = {});

// Returns the path that opens name from folder base: a relative name is base/name;
// an empty base, an empty name or an absolute name leaves the name as it is.
std::string pathUnderBase(const std::string& base, const std::string& name);

// Opens the values of a binary record whose header was read (mapped, or read
// when small) and fills vectors; false, changing nothing, when the file no
// longer has the size its header gives. True at once when they are open.
bool openSampleValues(SampleFile& record);

// Returns the header path of path: cut at its last full stop (index 0 never
// counts), then ".hea" appended.
std::string headerPath(const std::string& path);

// Opens record.path as a binary sample file (mapped, or read when small) described
// by the header at header (by default headerPath(record.path)); returns false,
// with nothing left open and count and length 0, when the header or the data
// file does not fit.
bool openBinarySampleFile(SampleFile& record);
bool openBinarySampleFile(SampleFile& record, const std::string& header);

// Reads path as a text sample file; returns false, yielding no vectors, when it is
// not a readable regular file or holds fewer than 2 leading numbers.
bool readTextSampleFile(SampleFile& record, const std::string& path);

// Frees everything the record owns; it is left yielding no vectors.
void releaseSampleFile(SampleFile& record);
