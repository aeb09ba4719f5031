/*
 * Stands in for the part of COM automation that drives a word processor. A caller initializes COM
 * on its thread, turns the program name into a class id, creates the application object, fetches
 * its documents object and calls Open or Add, which launch the installed program. When
 * PW_AUTOMATION_FAKE names a script, nothing is launched: calls take their result codes from that
 * script and are appended to a log. Both objects share one base for reference counting, name
 * lookup and argument checks, and they are used through IDispatch.
 */
#include "automation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch.h"
#include "msi.h"
#include "utf.h"
#include "windows_msg.h"

using nlohmann::json;

// Serves two ends: the only riid that GetIDsOfNames and Invoke accept, and the class id handed out
// when CLSIDFromProgID fails.
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

namespace {

// The class behind "Word.Application" in this layer.
const CLSID kWordClass = {0x7b1f3c52, 0x94d0, 0x4e27, {0x8a, 0x61, 0x2c, 0x3e, 0x5b, 0x90, 0x17, 0xd4}};
constexpr const wchar_t* kWordProgId = L"Word.Application";
constexpr const wchar_t* kWordComponent = L"{C0AC079D-A84B-4CBD-8DBA-F1BB44146899}";
constexpr HRESULT kWordFileNotFound = static_cast<HRESULT>(0x800A1436u);

// Counted per thread, so CoCreateInstance succeeds only on a thread that has itself initialized
// COM and not yet undone it.
thread_local int t_comInits = 0;

// The lengths are compared first, so the loop can index both views by a's size.
bool equalNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Eight hex digits with the prefix and the terminator take 11 bytes, so the 16-byte buffer never
// cuts the text.
std::string hrText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(hr));
  return buf;
}

// ---- test form ---------------------------------------------------------------------------

const char* fakeScript() {
  // An empty variable counts as unset. The environment is read at each call, so the form can
  // change while the process runs.
  const char* s = std::getenv("PW_AUTOMATION_FAKE");
  return s != nullptr && *s != '\0' ? s : nullptr;
}

// Looks the call up in the script, one "name code" pair per line. With "Open 0x80004005" the name
// ends at index 4 and the code starts at 5, giving that failure. The last matching line with a
// readable number wins; a call without one, or a script that cannot be opened, yields S_OK. The
// test form must be on, since the stream is opened with fakeScript()'s pointer.
HRESULT scripted(const std::string& call) {
  std::ifstream in(fakeScript());
  std::string line;
  HRESULT hr = S_OK;
  while (std::getline(in, line)) {
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string::npos || line.substr(0, sp) != call) continue;
    size_t begin = line.find_first_not_of(" \t", sp);
    if (begin == std::string::npos) continue;
    std::string code = line.substr(begin);
    errno = 0;
    char* end = nullptr;
    // Base 0 takes hex with 0x, octal with a leading 0, and decimal otherwise. Text after the
    // number is ignored, and a line without a number leaves the earlier result in place.
    unsigned long long v = std::strtoull(code.c_str(), &end, 0);
    if (end != code.c_str() && errno == 0) hr = static_cast<HRESULT>(static_cast<uint32_t>(v));
  }
  return hr;
}

// Appends one JSON object per call to PW_AUTOMATION_LOG, or to the script's path plus ".log".
// Logging is best effort: a log that cannot be opened or written does not change the result of the
// call.
void logCall(const std::string& call, json args, HRESULT hr) {
  const char* logEnv = std::getenv("PW_AUTOMATION_LOG");
  std::string path = logEnv != nullptr && *logEnv != '\0' ? std::string(logEnv) : std::string(fakeScript()) + ".log";
  // The replace handler matters because dump() otherwise throws on text that is not valid UTF-8,
  // and that exception would leave through a COM method.
  std::string line = json{{"call", call}, {"args", std::move(args)}, {"hr", hrText(hr)}}.dump(
                         -1, ' ', false, json::error_handler_t::replace) +
                     "\n";
  // O_APPEND puts each write at the current end of the file, so callers sharing the log do not
  // overwrite each other's lines.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t rc = ::write(fd, line.data(), line.size());
  (void)rc;
  ::close(fd);
}

// In the test form: the scripted code of the call, logged. In the Linux form: S_OK.
HRESULT fakeOutcome(const std::string& call, json args) {
  if (fakeScript() == nullptr) return S_OK;
  HRESULT hr = scripted(call);
  logCall(call, std::move(args), hr);
  return hr;
}

// ---- Linux form --------------------------------------------------------------------------

// The word processor as the installer lookup finds it; empty when it is not there.
std::wstring wordProgram() {
  WCHAR path[4096];
  // Goes in as the buffer's capacity in characters, not bytes.
  DWORD chars = 4096;
  INSTALLSTATE state = MsiLocateComponentW(kWordComponent, path, &chars);
  if (state != INSTALLSTATE_LOCAL && state != INSTALLSTATE_SOURCE) return {};
  std::string file = pw::wideToUtf8(path);
  struct stat st {};
  // The regular-file test is needed beside X_OK, because a searchable directory passes X_OK too.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) return {};
  return path;
}

// Looks the program up anew for each start, so one removed since the object was created gives the
// server failure here. The launcher reports success by a value above 32, as ShellExecute does.
HRESULT startWord(const std::vector<std::wstring>& args) {
  std::wstring program = wordProgram();
  if (program.empty()) return CO_E_SERVER_EXEC_FAILURE;
  return pw::launchProgram(L"open", program.c_str(), args, nullptr, SW_SHOWNORMAL) > 32 ? S_OK
                                                                                        : CO_E_SERVER_EXEC_FAILURE;
}

// ---- objects -------------------------------------------------------------------------------

struct Member {
  const wchar_t* name;
  DISPID id;
};

// Base of both automation objects: a subclass supplies its member table and Invoke, the rest is
// here. An object is born with one reference, which belongs to whoever created it, and deletes
// itself when the last is released; the protected destructor keeps others from deleting it
// directly.
class DispatchObject : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object, refs_ included, may be gone by the return.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      // -1 marks a name as unknown. The loop goes on after a miss, so each id is filled in even
      // when the call as a whole fails.
      ids[i] = -1;
      // The first name is the member, later ones are its named arguments. Asking for "Open" plus
      // one argument name gives ids 10 and -1 and DISP_E_UNKNOWNNAME.
      if (i > 0) {
        hr = DISP_E_UNKNOWNNAME;  // no member here takes named arguments
        continue;
      }
      for (const Member& m : members())
        if (names[i] != nullptr && equalNoCase(names[i], m.name)) ids[i] = m.id;
      if (ids[i] == -1) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

 protected:
  virtual ~DispatchObject() = default;
  virtual std::vector<Member> members() const = 0;

  // The one positional argument of a call, or of a property put.
  static HRESULT oneArgument(WORD flags, DISPPARAMS* params, VARIANT*& arg) {
    if (params == nullptr) return E_INVALIDARG;
    bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    // By IDispatch's convention the new value of a property put comes as a named argument with the
    // id DISPID_PROPERTYPUT, so a put needs exactly one named argument where a method call may
    // have none.
    if (put && (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr ||
                params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
      return DISP_E_PARAMNOTFOUND;
    if (!put && params->cNamedArgs != 0) return DISP_E_PARAMNOTFOUND;
    if (params->cArgs != 1 || params->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
    arg = &params->rgvarg[0];
    return S_OK;
  }
  static HRESULT noArguments(DISPPARAMS* params) {
    if (params != nullptr && (params->cArgs != 0 || params->cNamedArgs != 0)) return DISP_E_BADPARAMCOUNT;
    return S_OK;
  }
  // Accepts the integer and boolean variants only. VARIANT_TRUE is stored as -1 but comes out as
  // 1; other types leave out untouched.
  static bool integerOf(const VARIANT& v, LONG& out) {
    if (v.vt == VT_I4)
      out = v.lVal;
    else if (v.vt == VT_INT)
      out = v.intVal;
    else if (v.vt == VT_BOOL)
      out = v.boolVal != 0 ? 1 : 0;
    else
      return false;
    return true;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Open and Add start the program and report only whether that worked: result stays VT_EMPTY, so no
// document object comes back.
class Documents final : public DispatchObject {
 public:
  enum : DISPID { kOpen = 10, kAdd = 11 };
  HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (result != nullptr) VariantInit(result);
    if (member == kOpen) {
      VARIANT* arg = nullptr;
      if (HRESULT hr = oneArgument(flags, params, arg); FAILED(hr)) return hr;
      if (arg->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      std::wstring path = arg->bstrVal != nullptr ? arg->bstrVal : L"";
      // Leaves before the separators are changed and the file is looked for, so the log shows the
      // path as the caller gave it and the file need not exist.
      if (fakeScript() != nullptr) return fakeOutcome("Open", json::array({pw::wideToUtf8(path)}));
      std::replace(path.begin(), path.end(), L'\\', L'/');
      struct stat st {};
      if (::stat(pw::wideToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kWordFileNotFound;
      return startWord({path});
    }
    if (member == kAdd) {
      if (HRESULT hr = noArguments(params); FAILED(hr)) return hr;
      if (fakeScript() != nullptr) return fakeOutcome("Add", json::array());
      std::wstring program = wordProgram();
      // The office suite's own launcher needs to be told which application a new document is for.
      bool suite = program.size() >= 7 && program.compare(program.size() - 7, 7, L"soffice") == 0;
      return startWord(suite ? std::vector<std::wstring>{L"--writer"} : std::vector<std::wstring>{});
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  std::vector<Member> members() const override { return {{L"Open", kOpen}, {L"Add", kAdd}}; }
};

class WordApplication final : public DispatchObject {
 public:
  enum : DISPID { kVisible = 1, kWindowState = 2, kDocuments = 3 };
  HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (result != nullptr) VariantInit(result);
    if (member == kVisible || member == kWindowState) {
      const char* name = member == kVisible ? "Visible" : "WindowState";
      // Bound to the chosen field, so one put and get path serves both properties. The values are
      // only remembered; they are not passed to the program that gets launched.
      LONG& field = member == kVisible ? visible_ : windowState_;
      if ((flags & DISPATCH_PROPERTYPUT) != 0) {
        VARIANT* arg = nullptr;
        if (HRESULT hr = oneArgument(flags, params, arg); FAILED(hr)) return hr;
        LONG v = 0;
        if (!integerOf(*arg, v)) return DISP_E_TYPEMISMATCH;
        HRESULT hr = fakeOutcome(name, json::array({v}));
        // A put that the script makes fail keeps the old value for later gets.
        if (SUCCEEDED(hr)) field = v;
        return hr;
      }
      if ((flags & DISPATCH_PROPERTYGET) != 0) {
        if (HRESULT hr = noArguments(params); FAILED(hr)) return hr;
        if (result != nullptr) {
          result->vt = VT_I4;
          result->lVal = field;
        }
        return S_OK;
      }
      return DISP_E_MEMBERNOTFOUND;
    }
    if (member == kDocuments) {
      if ((flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
      if (HRESULT hr = noArguments(params); FAILED(hr)) return hr;
      if (result == nullptr) return E_INVALIDARG;
      HRESULT hr = fakeOutcome("Documents", json::array());
      if (FAILED(hr)) return hr;
      result->vt = VT_DISPATCH;
      // A new object for each get. Its first reference passes to the caller's variant, where
      // VariantClear releases it.
      result->pdispVal = new Documents;
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  std::vector<Member> members() const override {
    return {{L"Visible", kVisible}, {L"WindowState", kWindowState}, {L"Documents", kDocuments}};
  }

 private:
  LONG visible_ = 0;
  LONG windowState_ = 0;
};

}  // namespace

// A plain zero-terminated block without the length prefix of a Windows BSTR. Text therefore ends
// at its first zero, and SysStringLen has to count. Release it with SysFreeString.
BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::wcslen(text);
  auto* block = static_cast<OLECHAR*>(std::malloc((n + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::wmemcpy(block, text, n + 1);
  return block;
}

void SysFreeString(BSTR text) { std::free(text); }

UINT SysStringLen(BSTR text) { return text != nullptr ? static_cast<UINT>(std::wcslen(text)) : 0; }

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Releases what the variant owns, a string or an object reference, then empties it, so clearing it
// a second time releases nothing.
HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt == VT_DISPATCH && v->pdispVal != nullptr) v->pdispVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// The first call on a thread returns S_OK, nested ones S_FALSE. Both are successes and both raise
// the count, so each needs its own CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_comInits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_comInits > 0) --t_comInits;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  std::wstring id = progId;
  HRESULT hr = S_OK;
  // A foreign name fails before the script is asked, so a script cannot make it succeed, though
  // the test form still logs it.
  if (!equalNoCase(id, kWordProgId)) hr = CO_E_CLASSSTRING;
  if (fakeScript() != nullptr) {
    if (SUCCEEDED(hr)) hr = scripted("CLSIDFromProgID");
    logCall("CLSIDFromProgID", json::array({pw::wideToUtf8(id)}), hr);
  } else if (SUCCEEDED(hr) && wordProgram().empty()) {
    hr = CO_E_CLASSSTRING;
  }
  *clsid = SUCCEEDED(hr) ? kWordClass : IID_NULL;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (t_comInits == 0) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (clsid != kWordClass || (context & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  HRESULT hr = S_OK;
  if (fakeScript() != nullptr) {
    hr = scripted("CoCreateInstance");
    logCall("CoCreateInstance", json::array({"local-server"}), hr);
  } else if (wordProgram().empty()) {
    hr = CO_E_SERVER_EXEC_FAILURE;
  }
  if (FAILED(hr)) return hr;
  auto* app = new WordApplication;
  // The new object holds one reference and a successful query adds the caller's. Release then
  // drops the first: one is left on success, while an unsupported riid brings the count to zero
  // and deletes the object.
  hr = app->QueryInterface(riid, object);
  app->Release();
  return hr;
}
