#include "catalog.h"

namespace vormeta {

const DatabaseFacts& Catalog::Facts() const {
  static const DatabaseFacts kUsual;
  return kUsual;
}

bool CollationIgnoresCase(const std::string& collation) {
  return collation.find("_CS") == std::string::npos && collation.find("_BIN") == std::string::npos;
}

}  // namespace vormeta
