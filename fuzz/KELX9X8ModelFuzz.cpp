// The libFuzzer target of the model reader and the whole check (KELX9X8FuzzCheck.h).
#include <cstddef>
#include <cstdint>

#include "KELX9X8CheckCommand.h"
#include "KELX9X8FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KELX9X8AddCatalogDirectories(KELX9X8ExecutablePath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KELX9X8FuzzCheck(data, size);
  return 0;
}
