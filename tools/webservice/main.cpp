// webservice --data DIR [--port N] [--sample] [--control-key K] [--token-ttl S]
//            [--paper TEMPLATE_DIR [--paper-owner USER] [--third-party]]...
//            [--students-from TRUTH_JSON] [--import-results SCANHOST_OUT --for USER]
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "service.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "webservice: %s\n"
               "usage: webservice --data DIR [--port N] [--sample] [--control-key K] [--token-ttl S]\n"
               "       [--paper TEMPLATE_DIR [--paper-owner USER] [--third-party]]... [--students-from TRUTH_JSON]\n"
               "       [--import-results SCANHOST_OUT --for USER]\n",
               why.c_str());
  std::exit(2);
}

long number(const std::string& v, long lo, long hi, const char* what) {
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end || n < lo || n > hi) usage(std::string("bad ") + what + ": " + v);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // Few heaps for the many workers: each heap keeps its own free memory, so with one per thread
  // the service grows with the number of threads that ever served a request.
  ::mallopt(M_ARENA_MAX, 2);
  ::umask(077);  // the data folder's files are the user's alone
  // A reader of the start line may go away afterwards; a closed pipe must not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail with EFBIG, which is answered like a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  ws::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--data")
      o.data = next();
    else if (a == "--port")
      o.port = static_cast<int>(number(next(), 0, 65535, "port"));
    else if (a == "--sample")
      o.sample = true;
    else if (a == "--control-key") {
      o.controlKey = next();
      if (o.controlKey.empty()) usage("the control key is empty");
    } else if (a == "--token-ttl")
      o.tokenTtl = number(next(), 1, 100000000, "token lifetime");
    else if (a == "--paper")
      o.papers.push_back({next()});
    else if (a == "--paper-owner") {
      if (o.papers.empty()) usage("--paper-owner follows a --paper");
      o.papers.back().owner = next();
    } else if (a == "--third-party") {
      if (o.papers.empty()) usage("--third-party follows a --paper");
      o.papers.back().thirdParty = true;
    } else if (a == "--students-from")
      o.studentsFrom = next();
    else if (a == "--import-results")
      o.importResults = next();
    else if (a == "--for")
      o.importFor = next();
    else
      usage("unknown argument " + a);
  }
  if (o.data.empty()) usage("--data is required");
  if (!o.importResults.empty() && o.importFor.empty()) usage("--import-results needs --for USER");
  try {
    ws::Data d(o.data);
    if (o.sample) ws::loadSample(d, PW_WEBSERVICE_SAMPLE);
    for (const ws::PaperArg& p : o.papers) {
      std::string uuid = d.importTemplate(p.dir, p.owner, p.thirdParty ? "third" : "addin");
      d.ensureRule(uuid, d.db().paperSchool(uuid).value(), nlohmann::json::object());
    }
    if (!o.studentsFrom.empty()) ws::importStudents(d, o.studentsFrom);
    if (!o.importResults.empty()) ws::importResults(d, o.importResults, o.importFor);
    return ws::serve(d, o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webservice: %s\n", e.what());
    return 1;
  }
}
