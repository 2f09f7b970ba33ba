// pelview's reports as JSON (json_report.h).
#include "json_report.h"

#include <string>

#include "review.h"

// With the library's default strict handler, dump would throw on invalid UTF-8.
std::string jsonText(const JsonObject &document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The cast comes before the division, so 123 tenths give 12.3, not 12.
JsonObject shareNumber(long long changed, long long total) {
  return static_cast<double>(shareTenths(changed, total)) / 10;
}
