/*
 * Classifies the vectors of a list with a trained network, printing one line per sample and the
 * statistics at the end. Control runs straight through: options, list, network, width check, then
 * one forward pass per sample. RunSettings joins the steps: it goes to the option reader, supplies
 * the loader with the normalization and vector length, and owns the network. A failure before the
 * loop ends the process through fatal.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/drivers.h"
#include "app/options.h"
#include "app/split_path.h"
#include "data/class_list.h"
#include "data/dataset.h"
#include "data/text_file.h"
#include "net/class_statistics.h"
#include "net/network_file.h"
#include "net/propagate.h"
#include "platform/fatal.h"

void runClassification(int argc, const char* const* argv) {
  // Every option is in place before the first file is read: the per-vector
  // normalization is applied while the list loads.
  RunSettings settings;
  const ClassificationOptions options = readClassificationOptions(argc, argv, settings);

  std::printf("loading data...\n");
  std::string listText;
  if (!readTextFile(options.listPath, listText)) {
    fatal("failed to open file: %s\n", options.listPath.c_str());
  }
  DataSet set;
  if (MaybeError error = loadClassList(set, listText, 0, settings.normalizationType, settings.vector_length)) {
    fatal("%s", error->message.c_str());
  }
  // Keeps the size line below from calling front() on an empty list, which is undefined.
  if (set.entries.empty()) fatal(" no files loaded from: %s.\n", options.listPath.c_str());
  std::printf(" %d  files loaded.  size: %d samples\n", static_cast<int>(set.entries.size()),
              set.entries.front()->length);

  // Only a network read with all its weights can classify; random weights would
  // print meaningless decisions.
  settings.network = std::make_unique<Network>();
  Network& network = *settings.network;
  loadNetwork(network, options.networkPath);
  if (network.status != 0) fatal("failed to load network: %s\n", options.networkPath.c_str());

  const int32_t inputs = network.layers.front().neuronCount;
  // propagate is given no length for the sample, so a wider input layer must stop here: with
  // vectors of 180 values, 200 inputs are fatal, while 100 inputs print a notice and the run goes
  // on.
  if (inputs > settings.vector_length) {
    fatal(" input layer neurons %d are more than data dimension %d", inputs,
          settings.vector_length);
  }
  if (inputs < settings.vector_length) {
    std::printf(" input layer neurons %d are less than data dimension %d\n", inputs,
                settings.vector_length);
  }
  std::printf("%s\n", options.networkPath.c_str());

  std::vector<float> work(propagateWorkSize(network));
  std::string currentDirectory;
  std::string fileName;
  ConfusionCounts counts;
  for (const Sample* sample : set.entries) {
    float output = 0.0f;
    propagate(network, sample->data, &output, work.data());
    if (splitPath(sample->name, currentDirectory, fileName)) {
      std::printf(" %s\n", currentDirectory.c_str());
    }
    const int32_t cls = decideClass(output, options.TH);
    std::printf("  %s   %f   cls %d  ", fileName.c_str(), static_cast<double>(output), cls);
    // Label 0 means unlabelled: the line ends without a mark and the sample stays out of counts,
    // so the closing statistics cover labelled samples only.
    if (sample->label == 0) {
      std::printf("\n");
    } else if (sample->label == cls) {
      std::printf("+\n");
      tallyDecision(counts, sample->label, cls);
    } else {
      std::printf("-\n");
      tallyDecision(counts, sample->label, cls);
    }
  }
  printStatisticsLines(counts, stdout);
}
