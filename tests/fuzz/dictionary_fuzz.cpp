// Any bytes as a dictionary: the reader either yields groups or fails with a
// description that names a line.


#include <cstdint>
#include <cstdlib>

#include "dictionary.h"
#include "failure.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vormeta::fuzz::ScratchFile file(data, size);
  try {
    vormeta::DictionaryReader reader(file.Path());
    while (const auto group = reader.NextGroup()) {
      if (group->rows.empty()) std::abort();
      for (const auto& row : group->rows) {
        if (row.Table != group->table_name.Display()) std::abort();
      }
    }
  } catch (const vormeta::Failure& f) {
    if (f.Description().rfind("Dicionário de dados, linha ", 0) != 0) std::abort();
  }
  return 0;
}
