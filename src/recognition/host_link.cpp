#include "host_link.h"

namespace pw {

HostLink& hostLink() {
  static HostLink link{
      [](UINT msg, WPARAM w, LPARAM l) { PostNotify(msg, w, l); },
      [](int kind) { return GetConfig(kind); },
      [](std::string_view key) { return QueryFormatModel(key); },
      [](std::string_view key, std::string_view seq, int quality, std::string_view json) {
        return WriteCheckJob(key, seq, quality, json);
      },
      [] { cbExitScan(); },
  };
  return link;
}

}  // namespace pw
