#pragma once
// Class list files: each entry line names a sample file, or carries its values
// inline on the lines after it, and may end in a class label.
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/number_scan.h"
#include "data/sample_file.h"
#include "data/sample_store.h"
#include "platform/error.h"

// Reads the next entry line after cursor into line. Returns 1 when a line was
// read, -1 at the end of the text (a last line without a line break is dropped).
// With label given, splits the trailing label off the line (0 when there is none);
// without it the line stays whole. Either way the line ends at its first NUL byte.
int readListLine(TextCursor& cursor, std::string& line, int32_t* label);

// Reads the whole list text into set, its Samples and values kept in store (which
// the set then refers into): file entries give one Sample per vector
// ("name_i"), inline entries one Sample with its own copy of the values. A label
// of 0 becomes listLabel. Sets vector_length from the first vector of the run
// and checks every later one; applies the load-time normalization of
// normalizationType. A bad vector gives FileVectorLengthDiffers,
// InlineVectorEmpty or InlineVectorLengthDiffers (path: the entry's name; found
// and wanted: the lengths); the set then holds the Samples read before it and
// must not be used. With
// BinaryValues::later, the Samples of binary files get their names, labels and
// lengths from the headers (sizes checked) but no values yet: loadSampleValues
// gives them to the Samples a process keeps; inline and text vectors load now.
// Names are opened from folder base (empty: the working directory) as the tool
// run in base opens them; Sample names and messages keep the names as listed.
[[nodiscard]] MaybeError loadClassList(DataSet& set, SampleStore& store, const std::string& listText, int32_t listLabel,
                                       int32_t normalizationType, int32_t& vector_length,
                                       BinaryValues when = BinaryValues::now, const std::string& base = {});

// Gives every Sample of samples that waits for its values (null entries are
// skipped) the values of its vector, opening each file once and applying the
// load-time normalization of normalizationType to that vector alone. Error:
// SampleFileChanged (path) when a file no longer has the size its header gave.
[[nodiscard]] MaybeError loadSampleValues(const std::vector<Sample*>& samples, int32_t normalizationType);

// Frees the values of the inline and text-file vectors that the Samples of drop
// hold and no Sample of keep shares, and leaves every Sample of drop without
// values (data nullptr; names, labels and lengths stay). Null entries are
// skipped; binary files' values are untouched (they are read only for the
// Samples a process keeps). For a process that keeps only a share of the
// Samples; nothing fails.
void releaseSampleValues(SampleStore& store, const std::vector<Sample*>& drop, const std::vector<Sample*>& keep);
