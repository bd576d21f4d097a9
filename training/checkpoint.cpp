/*
 * Turns a Checkpoint into the bytes of its file and back. For encoding, each record's payload is
 * built in a ByteWriter of its own and putRecord frames it; for decoding, the end record is
 * checked first, then the records are walked and each payload goes to the matching reader.
 * Payloads carry no field names, so each writer and its reader must handle the same fields in the
 * same order and widths. The readers don't check single reads; decodeCheckpoint looks at the
 * ByteReader's overrun flag and leftover bytes after each record.
 */
#include "training/checkpoint.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "data/text_file.h"
#include "genetic/optimizer_state.h"
#include "platform/atomic_file.h"
#include "platform/byte_record.h"

namespace {

// The terminating zero stays out of the file: sizeof gives 19 here, so magicSize is 18.
constexpr char magic[] = "vostek checkpoint\n";
constexpr size_t magicSize = sizeof magic - 1;

// Each record's own version: raised when its payload grows (see optimizer_state.h for how).
constexpr uint32_t runRecordVersion = 1;
constexpr uint32_t loopRecordVersion = 1;
constexpr uint32_t bestRecordVersion = 1;

// The count goes first, as a u64, so that an empty vector still takes 8 bytes and the reader knows
// where the next field starts; three floats take 8 + 12 = 20 bytes.
void putFloats(ByteWriter& out, const std::vector<float>& values) {
  putU64(out, values.size());
  for (float v : values) putF32(out, v);
}
std::vector<float> getFloats(ByteReader& in) {
  // The 4 is the size of one encoded element; it has to follow the element type, as the 8 for a
  // pair of means does in readLoopRecord.
  std::vector<float> values(getCount(in, 4));
  for (float& v : values) v = getF32(in);
  return values;
}
void putInts(ByteWriter& out, const std::vector<int32_t>& values) {
  putU64(out, values.size());
  for (int32_t v : values) putI32(out, v);
}
std::vector<int32_t> getInts(ByteReader& in) {
  std::vector<int32_t> values(getCount(in, 4));
  for (int32_t& v : values) v = getI32(in);
  return values;
}
void putStatistics(ByteWriter& out, const ClassStatistics& s) {
  for (float v : {s.sensitivity, s.specificity, s.positivePredictive, s.negativePredictive, s.accuracy}) putF32(out, v);
}
ClassStatistics getStatistics(ByteReader& in) {
  ClassStatistics s;
  // Pointers to the members, in the order putStatistics writes their values; a change to one list
  // needs the same change in the other.
  for (float* v : {&s.sensitivity, &s.specificity, &s.positivePredictive, &s.negativePredictive, &s.accuracy}) {
    *v = getF32(in);
  }
  return s;
}

// The tag parameter has room for four letters and the terminating zero, of which only the letters
// are written. With the version and the payload's length, a record has 16 bytes ahead of its
// payload.
void putRecord(ByteWriter& out, const char tag[5], uint32_t version, const ByteWriter& payload) {
  out.bytes.append(tag, 4);
  putU32(out, version);
  putText(out, payload.bytes);
}

// ---- The records ----------------------------------------------------------------

ByteWriter runRecord(const Checkpoint& c) {
  // Any change to the fields or their order here must be made in readRunRecord too, and needs a
  // new runRecordVersion, since decodeCheckpoint accepts only an equal version.
  ByteWriter out;
  const TrainingSettings& s = c.settings;
  for (int32_t v : {s.epochs, s.populationSize, s.crossoverChance, s.mutationChance, s.normalization, s.fitness}) {
    putI32(out, v);
  }
  putF32(out, s.TH);
  putF32(out, s.errorTolerance);
  const GeneticOperators& o = s.operators;
  // The enums are cast because a braced list in a range-for needs one common element type; they
  // are stored as their numeric values, so renumbering an enumerator changes what existing
  // checkpoints mean.
  for (int32_t v : {static_cast<int32_t>(o.selection), o.tournamentSize, o.elitism, static_cast<int32_t>(o.crossover),
                    static_cast<int32_t>(o.mutation), static_cast<int32_t>(o.stepRule),
                    static_cast<int32_t>(o.stagnation), o.patience, o.growthLimit}) {
    putI32(out, v);
  }
  putF32(out, o.stepSize);
  putInts(out, c.layerSizes);
  putInts(out, c.activations);
  putFloats(out, c.shifts);
  putFloats(out, c.scales);
  const DataFingerprint& d = c.data;
  putI32(out, d.vectorLength);
  putI32(out, d.carve);
  for (int k = 0; k < 3; ++k) putU64(out, d.slots[k]);
  for (int k = 0; k < 3; ++k) putU64(out, d.present[k]);
  putU64(out, d.names);
  putU64(out, d.values);
  putU32(out, c.startSeed);
  return out;
}
void readRunRecord(ByteReader& in, Checkpoint& c) {
  TrainingSettings& s = c.settings;
  for (int32_t* v : {&s.epochs, &s.populationSize, &s.crossoverChance, &s.mutationChance, &s.normalization,
                     &s.fitness}) {
    *v = getI32(in);
  }
  s.TH = getF32(in);
  s.errorTolerance = getF32(in);
  GeneticOperators& o = s.operators;
  o.selection = static_cast<Selection>(getI32(in));
  o.tournamentSize = getI32(in);
  o.elitism = getI32(in);
  o.crossover = static_cast<CrossoverKind>(getI32(in));
  o.mutation = static_cast<MutationKind>(getI32(in));
  o.stepRule = static_cast<StepRule>(getI32(in));
  o.stagnation = static_cast<Stagnation>(getI32(in));
  o.patience = getI32(in);
  o.growthLimit = getI32(in);
  o.stepSize = getF32(in);
  c.layerSizes = getInts(in);
  c.activations = getInts(in);
  c.shifts = getFloats(in);
  c.scales = getFloats(in);
  DataFingerprint& d = c.data;
  d.vectorLength = getI32(in);
  d.carve = getI32(in);
  for (int k = 0; k < 3; ++k) d.slots[k] = getU64(in);
  for (int k = 0; k < 3; ++k) d.present[k] = getU64(in);
  d.names = getU64(in);
  d.values = getU64(in);
  c.startSeed = getU32(in);
}

ByteWriter loopRecord(const Checkpoint& c) {
  ByteWriter out;
  putI32(out, c.epochsDone);
  putI32(out, c.stableEpochs);
  putU64(out, c.means.size());
  // Each entry takes 8 bytes, two floats, which is the element size readLoopRecord passes to
  // getCount.
  for (const ClassMeans& m : c.means) {
    putF32(out, m.mean1);
    putF32(out, m.mean2);
  }
  // The flag doesn't decide what follows: the genes and means are written even when there is no
  // best, so the layout is the same either way.
  putU32(out, c.haveBest ? 1 : 0);
  putU64(out, c.bestGenes.size());
  for (Gene g : c.bestGenes) putU32(out, g);
  putF32(out, c.bestMeans.mean1);
  putF32(out, c.bestMeans.mean2);
  putFloats(out, c.trace);
  return out;
}
void readLoopRecord(ByteReader& in, Checkpoint& c) {
  c.epochsDone = getI32(in);
  c.stableEpochs = getI32(in);
  c.means.resize(getCount(in, 8));
  for (ClassMeans& m : c.means) {
    m.mean1 = getF32(in);
    m.mean2 = getF32(in);
  }
  c.haveBest = getU32(in) != 0;
  c.bestGenes.resize(getCount(in, 4));
  for (Gene& g : c.bestGenes) g = getU32(in);
  c.bestMeans.mean1 = getF32(in);
  c.bestMeans.mean2 = getF32(in);
  c.trace = getFloats(in);
}

// Only the weights of the best validation network are stored here; the layer sizes, activations
// and input coefficients are in the run record. As in the loop record, the fields after the flag
// are written whatever it says.
ByteWriter bestRecord(const Checkpoint& c) {
  ByteWriter out;
  putU32(out, c.haveBestValidation ? 1 : 0);
  putF32(out, c.bestValidationFitness);
  putI32(out, c.bestValidationEpoch);
  putStatistics(out, c.bestValidationStatistics);
  putFloats(out, c.bestValidationWeights);
  return out;
}
void readBestRecord(ByteReader& in, Checkpoint& c) {
  c.haveBestValidation = getU32(in) != 0;
  c.bestValidationFitness = getF32(in);
  c.bestValidationEpoch = getI32(in);
  c.bestValidationStatistics = getStatistics(in);
  c.bestValidationWeights = getFloats(in);
}

Error damaged(const std::string& path) {
  Error error = errorOf(ErrorKind::CheckpointDamaged);
  error.path = path;
  return error;
}
Error unknownVersion(const std::string& path, uint32_t found, uint32_t wanted) {
  Error error = errorOf(ErrorKind::CheckpointVersion);
  error.path = path;
  error.found = found;
  error.wanted = wanted;
  return error;
}

}  // namespace

std::string encodeCheckpoint(const Checkpoint& checkpoint) {
  ByteWriter out;
  out.bytes.append(magic, magicSize);
  putU32(out, checkpointFormatVersion);
  putRecord(out, "run ", runRecordVersion, runRecord(checkpoint));
  // The optimizer's payload is collected separately because its length must stand in front of it.
  ByteWriter optimizer;
  writeOptimizerState(optimizer, checkpoint.random, checkpoint.population, checkpoint.genetic);
  putRecord(out, "opt ", optimizerRecordVersion, optimizer);
  putRecord(out, "loop", loopRecordVersion, loopRecord(checkpoint));
  putRecord(out, "best", bestRecordVersion, bestRecord(checkpoint));
  // Last: what a whole file holds before this record.
  ByteWriter end;
  // Both values are taken before the end record is appended, so they cover everything up to its
  // tag, the magic line included, and not the record itself.
  putU64(end, out.bytes.size());
  putU64(end, hashBytes64(out.bytes.data(), out.bytes.size()));
  putRecord(out, "end ", 1, end);
  // bytes is a member of a local object, so without the move the return would copy the whole
  // file's contents.
  return std::move(out.bytes);
}

Result<Checkpoint> decodeCheckpoint(const std::string& bytes, const std::string& path) {
  if (bytes.size() < magicSize || bytes.compare(0, magicSize, magic) != 0) return damaged(path);
  // The end record first: nothing of a file that is not whole is looked at.
  constexpr size_t endRecordSize = 4 + 4 + 8 + 16;
  // The smallest size that passes is 18 + 4 + 32 = 54 bytes: magic line, format version and end
  // record. This keeps the subtractions below from wrapping around.
  if (bytes.size() < magicSize + 4 + endRecordSize) return damaged(path);
  // The end record has a fixed size, so it is found by counting back from the end: in a file of
  // 1000 bytes it starts at 968, which must also be the length it holds.
  const size_t body = bytes.size() - endRecordSize;
  ByteReader end{std::string_view(bytes).substr(body)};
  const std::string tag(end.rest.substr(0, 4));
  end.rest.remove_prefix(4);
  const uint32_t endVersion = getU32(end);
  const uint64_t endLength = getU64(end);
  const uint64_t length = getU64(end);
  const uint64_t hash = getU64(end);
  if (tag != "end " || endVersion != 1 || endLength != 16 || length != body ||
      hash != hashBytes64(bytes.data(), body)) {
    return damaged(path);
  }
  ByteReader in{std::string_view(bytes).substr(magicSize, body - magicSize)};
  // Versions are looked at only after the hash has matched, so a damaged file is reported as
  // damaged and not as one of an unknown version.
  const uint32_t format = getU32(in);
  if (format != checkpointFormatVersion) return unknownVersion(path, format, checkpointFormatVersion);
  Checkpoint checkpoint;
  bool seen[4] = {false, false, false, false};
  while (!in.rest.empty()) {
    if (in.rest.size() < 4) return damaged(path);
    const std::string name(in.rest.substr(0, 4));
    in.rest.remove_prefix(4);
    const uint32_t version = getU32(in);
    const std::string payload = getText(in);
    // Tested before the payload is used: a length that runs past the body must not reach a record
    // reader.
    if (in.overrun) return damaged(path);
    // The reader only views payload, so it must not be used beyond this pass of the loop.
    ByteReader record{payload};
    if (name == "run ") {
      if (version != runRecordVersion) return unknownVersion(path, version, runRecordVersion);
      readRunRecord(record, checkpoint);
      seen[0] = true;
    } else if (name == "opt ") {
      // Unlike the other records, an older version is accepted here; readOptimizerState is given
      // the version so that it can read the shorter payload.
      if (version > optimizerRecordVersion) return unknownVersion(path, version, optimizerRecordVersion);
      if (!readOptimizerState(record, version, checkpoint.random, checkpoint.population, checkpoint.genetic)) return damaged(path);
      seen[1] = true;
    } else if (name == "loop") {
      if (version != loopRecordVersion) return unknownVersion(path, version, loopRecordVersion);
      readLoopRecord(record, checkpoint);
      seen[2] = true;
    } else if (name == "best") {
      if (version != bestRecordVersion) return unknownVersion(path, version, bestRecordVersion);
      readBestRecord(record, checkpoint);
      seen[3] = true;
    } else {
      return damaged(path);
    }
    // Bytes left over count as damage just as missing ones do: either means that the payload is
    // not laid out as its reader expects.
    if (record.overrun || !record.rest.empty()) return damaged(path);
  }
  // Records may come in another order than encodeCheckpoint writes them, but all four must be
  // there; otherwise fields would silently keep their defaults.
  for (bool s : seen) {
    if (!s) return damaged(path);
  }
  // The means come from the loop record and the Organisms from the optimizer's, so their counts
  // can be compared only once both are read. There must be one entry per Organism.
  if (checkpoint.means.size() != checkpoint.population.organisms.size()) return damaged(path);
  return checkpoint;
}

Result<Checkpoint> readCheckpoint(const std::string& path) {
  Result<std::string> bytes = readTextFile(path);
  if (!bytes) {
    Error error = errorOf(ErrorKind::CheckpointNotRead);
    error.path = path;
    error.errnoValue = bytes.error().errnoValue;
    return error;
  }
  return decodeCheckpoint(*bytes, path);
}

MaybeError writeCheckpoint(const Checkpoint& checkpoint, const std::string& path) {
  const std::string bytes = encodeCheckpoint(checkpoint);
  return replaceFile(path, [&bytes](std::FILE* stream) {
    // The flush is part of the test because a full disk may show only when buffered bytes are
    // written out; without it a short file could count as written.
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0;
  });
}
