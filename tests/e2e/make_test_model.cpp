// Writes a speech model file that always transcribes to a fixed sentence, padded to the
// size the catalogue expects for a model id, so the program takes it for the real one.
//   make_test_model <models folder> <model id> <sentence>
#include <iostream>

#include "core/model/catalogue.hpp"
#include "core/model/testing/test_models.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_test_model <models folder> <model id> <sentence>\n";
    return 2;
  }
  const auto* entry = velmora::model::model_entry(argv[2]);
  if (!entry) {
    std::cerr << "unknown model " << argv[2] << "\n";
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  auto written = velmora::testing::write_sentence_model(velmora::model::model_path(*entry, argv[1]), argv[3],
                                                        entry->size);
  if (!written) {
    std::cerr << written.error() << "\n";
    return 1;
  }
  return 0;
}
