/*
 * Opens a paper document in Word with the add-in registered, and carries messages between the QML
 * pages and that add-in. OpenDoc asks a running add-in to close, prepares the file to edit and
 * hands it to openInWord, which checks the registry entry, tries a direct program launch and falls
 * back to COM automation. Traffic back from the add-in arrives at a window owned by the object;
 * windowProc finds the object through the window's user data and answers from info_, which OpenDoc
 * stores. Failures reach the page as errorMsg together with a return value of 0.
 */
#include "draftloom_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTextCodec>
#include <QUrl>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "automation.h"
#include "debugapi.h"
#include "launch.h"
#include "msi.h"
#include "process.h"
#include "protocol.h"
#include "qt_message_pump.h"
#include "registry.h"
#include "send_timeout.h"

namespace {

constexpr const wchar_t* kAddinKey = L"SOFTWARE\\Microsoft\\Office\\Word\\Addins\\QuorvaneQuillsheet";
constexpr const wchar_t* kDescription = L"Quorvane出卷";
constexpr const wchar_t* kFriendlyName = L"Quorvane出卷系统";
// Required by addinEntryCurrent and stored by writeAddinEntry, so an entry holding a different
// value counts as stale and is written again.
constexpr DWORD kLoadBehavior = 3;
// Starts with '/' because applicationFolder returns no trailing one. The "|vstolocal" ending makes
// Office load the add-in from this folder instead of installing a cached copy.
constexpr const char* kManifestTail = "/word_addin/Quillsheet 1.0.vsto|vstolocal";
constexpr unsigned kCloseChecks = 3;
constexpr unsigned kCloseWaitMs = 1000;
// A stalled add-in must not freeze the desktop: every send to it gives up after this.
constexpr UINT kDefaultSendTimeoutMs = 5000;

const QString kNoFile = QStringLiteral("文件不存在");
const QString kCopyFailed = QStringLiteral("文件被占用,请关闭word后重试.");
const QString kRegisterFailed = QStringLiteral("插件注册失败.");
const QString kNoWord = QStringLiteral("无法打开word，请确保office组件已安装，或者重装office套件.");
const QString kWordNotRegistered = QStringLiteral("Word is not registered properly.");
const QString kOpenFailed = QStringLiteral("无法打开文件,错误码: %1.");

std::mutex g_sleeperMutex;
std::function<void(unsigned)> g_sleeper;

// With PW_DRAFTLOOM_WAIT_LOG set, each wait also appends a line such as "wait 1000" to that file.
// A log that cannot be opened is skipped and the wait still takes place.
void defaultSleep(unsigned ms) {
  const char* log = std::getenv("PW_DRAFTLOOM_WAIT_LOG");
  if (log != nullptr && *log != '\0') {
    int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string line = "wait " + std::to_string(ms) + "\n";
      ssize_t rc = ::write(fd, line.data(), line.size());
      (void)rc;
      ::close(fd);
    }
  }
  Sleep(ms);
}

// The function is copied under the lock and called after its release, so a long wait does not
// block setSleeper and a sleeper may itself call setSleeper without deadlock.
void sleepFor(unsigned ms) {
  std::function<void(unsigned)> sleeper;
  {
    std::lock_guard<std::mutex> lock(g_sleeperMutex);
    sleeper = g_sleeper;
  }
  if (sleeper)
    sleeper(ms);
  else
    defaultSleep(ms);
}

// Read anew for each send. The whole text must be a positive decimal number up to 0x7FFFFFFF:
// "2500" gives 2500, while "0", "-5" and "10s" fall back to 5000.
UINT sendTimeoutMs() {
  const char* env = std::getenv("PW_ADDIN_SEND_TIMEOUT_MS");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end == '\0' && v > 0 && v <= 0x7FFFFFFF) return static_cast<UINT>(v);
  }
  return kDefaultSendTimeoutMs;
}

// Matches by window title alone and keeps no handle, so callers look the window up again each time
// and must expect null when the add-in is not running.
HWND addinWindow() { return FindWindowA(nullptr, pw::kAddinWindowTitle); }

// Waits for the add-in to handle the message or for the timeout; callers are not told which
// happened. SMTO_NORMAL lets this thread serve messages sent to it meanwhile, so windowProc can
// run before this returns.
void sendToAddin(HWND addin, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(addin, msg, wParam, lParam, SMTO_NORMAL, sendTimeoutMs(), &ignored);
}

// WM_COPYDATA with the text's UTF-16 code units up to its first NUL, without a terminating one.
void sendTextToAddin(HWND addin, ULONG_PTR kind, const QString& text) {
  // A text of 'a', 'b', NUL, 'c' gives 2 units and therefore 4 bytes; an empty text is sent as a
  // null pointer with length 0.
  int units = text.indexOf(QChar(u'\0'));
  if (units < 0) units = text.size();
  // The record points into the caller's string and lives on the stack, so it has to be sent and
  // cannot be posted.
  COPYDATASTRUCT record{kind, static_cast<DWORD>(units) * 2u, units > 0 ? const_cast<ushort*>(text.utf16()) : nullptr};
  sendToAddin(addin, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
}

// Folder of the running program as the add-in entry and addin.ini name it: '/' separators, no
// trailing one.
QString applicationFolder() {
  std::vector<WCHAR> buffer(2048, L'\0');
  // A failed call returns 0 and ends as an empty folder. Otherwise "C:\Apps\PW\pw.exe" becomes
  // "C:/Apps/PW".
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  QString path = QString::fromWCharArray(buffer.data(), static_cast<int>(std::min<DWORD>(n, 2047)));
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  int slash = path.lastIndexOf(QLatin1Char('/'));
  path = slash >= 0 ? path.left(slash) : QString();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

std::wstring expectedManifest() {
  QString folder = applicationFolder();
  // A file address is made by QUrl, never by pasting "file:///" before a path that already
  // starts with '/'.
  QString url = folder.isEmpty() ? QStringLiteral("file://") : QUrl::fromLocalFile(folder).toString();
  return (url + QLatin1String(kManifestTail)).toStdWString();
}

// Type and size are checked too, so a value of the same name stored as text counts as absent.
bool readDword(HKEY key, LPCWSTR name, DWORD& out) {
  DWORD type = 0, size = sizeof out;
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&out), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof out;
}

// Asks for the size in bytes first, then reads into a buffer one character larger. The registry
// need not store a terminator, so the length comes from the bytes actually read and trailing NULs
// are cut; otherwise comparing with the expected text would fail.
bool readString(HKEY key, LPCWSTR name, std::wstring& out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  std::vector<WCHAR> buf(size / sizeof(WCHAR) + 1, L'\0');
  DWORD room = static_cast<DWORD>(buf.size() * sizeof(WCHAR));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &room) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  out.assign(buf.data(), std::min<size_t>(room / sizeof(WCHAR), buf.size()));
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  return true;
}

// The byte count includes the terminating NUL, as REG_SZ data requires.
bool writeString(HKEY key, LPCWSTR name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

// One call through the dispatch interface by member name. The arguments are given first to last.
HRESULT autoWrap(WORD kind, VARIANT* result, IDispatch* object, LPCOLESTR name, std::vector<VARIANT> args) {
  if (object == nullptr) return E_POINTER;
  DISPID id = 0;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    std::printf("IDispatch::GetIDsOfNames(\"%ls\") failed w/err 0x%08x\n", name, static_cast<unsigned>(hr));
    std::fflush(stdout);
    return hr;
  }
  // DISPPARAMS takes arguments last to first, hence the reversal. The VARIANT copies are shallow:
  // the caller still owns a BSTR passed in and clears it once.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // A property put has to name its value argument DISPID_PROPERTYPUT, or Invoke rejects the call.
  if (kind & DISPATCH_PROPERTYPUT) {
    params.cNamedArgs = 1;
    params.rgdispidNamedArgs = &put;
  }
  return object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, kind, &params, result, nullptr, nullptr);
}

VARIANT intVariant(INT v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_INT;
  x.intVal = v;
  return x;
}

// The window class lives as long as the library.
struct WindowClass {
  // Runs while the library loads, before a DraftloomImpl can create its window. Registration,
  // window creation and unregistration use the same module handle, since a window class is looked
  // up by name and module.
  WindowClass() {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DraftloomImpl::windowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = pw::kDraftloomWindowClassW;
    RegisterClassW(&wc);
  }
  ~WindowClass() { UnregisterClassW(pw::kDraftloomWindowClassW, GetModuleHandleW(nullptr)); }
} g_windowClass;

}  // namespace

// An empty function brings back the default wait.
void DraftloomImpl::setSleeper(std::function<void(unsigned)> sleeper) {
  std::lock_guard<std::mutex> lock(g_sleeperMutex);
  g_sleeper = std::move(sleeper);
}

DraftloomImpl::DraftloomImpl(QObject* parent) : Draftloom(parent) {
  // The window's procedure runs on this (the GUI) thread from the Qt event loop.
  pw::QtMessagePump::install();
  // Created without WS_VISIBLE: the window is there to receive the add-in's messages.
  hwnd_ = CreateWindowExW(0, pw::kDraftloomWindowClassW, pw::kDraftloomWindowClassW, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr),
                          nullptr);
  if (hwnd_ != nullptr) {
    SetWindowTextA(hwnd_, pw::kDraftloomWindowClass);
    // Messages handled before this point, including those sent during creation, find null user
    // data; windowProc checks for that.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

// Has to run on the thread that created the window, because DestroyWindow fails on another one.
DraftloomImpl::~DraftloomImpl() {
  if (hwnd_ != nullptr) {
    // Whatever arrives from now on finds no object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

int DraftloomImpl::OpenDoc(QVariant info, QVariant obj) {
  QVariantMap objMap = obj.toMap();
  // Kept until the next OpenDoc: windowProc builds the paper information and the arguments of
  // submit from it.
  info_ = info;

  // The close request goes out once, on the first check; later rounds just look whether the window
  // has gone. With three checks of 1000 ms the wait is about 3 seconds plus the send, after which
  // opening goes ahead even if the window is still there.
  for (unsigned check = 0; check < kCloseChecks; ++check) {
    HWND addin = addinWindow();
    if (addin == nullptr) break;
    if (check == 0) sendToAddin(addin, pw::WM_ADDIN_CLOSE, 1, 0);
    sleepFor(kCloseWaitMs);
  }

  QVariantMap infoMap = info.toMap();
  // With re_edit equal to 1 the document itself is edited and must be named; otherwise Word gets a
  // copy and the original stays untouched.
  bool inPlace = infoMap.contains(QStringLiteral("re_edit")) && infoMap.value(QStringLiteral("re_edit")).toInt() == 1;
  QString document = objMap.value(QStringLiteral("filename")).toString();
  if (!document.isEmpty() && !QFileInfo::exists(document)) {
    emit errorMsg(kNoFile);
    return 0;
  }
  QString work = objMap.value(QStringLiteral("tmppath")).toString();
  if (inPlace) {
    if (document.isEmpty()) {
      emit errorMsg(kNoFile);
      return 0;
    }
    work = document;
  } else {
    // Without a working folder the copy goes to the system's temporary folder, never into
    // whatever the current folder happens to be.
    if (work.isEmpty()) work = QDir::tempPath() + QLatin1Char('/');
    QDir().mkpath(work);
    // The name is appended directly, so tmppath must end with a separator: "D:/work/" and
    // "paper.v2.docx" give "D:/work/tmpword.docx".
    work += QStringLiteral("tmpword.") + QFileInfo(document).suffix();
    // QFile::copy does not overwrite, so the previous copy has to go first. If Word still holds it
    // and the removal fails, the copy fails as well and the page is told to close Word.
    if (QFileInfo::exists(work)) QFile::remove(work);
    if (!document.isEmpty() && !QFile::copy(document, work)) {
      emit errorMsg(kCopyFailed);
      return 0;
    }
  }
  // An empty path asks for a new blank document.
  return openInWord(document.isEmpty() ? QString() : work);
}

// True when all four values match exactly. keyOpened is reported separately so that
// writeAddinEntry knows whether to open the key or create it.
bool DraftloomImpl::addinEntryCurrent(const std::wstring& manifest, bool& keyOpened) {
  HKEY key = nullptr;
  keyOpened = RegOpenKeyExW(HKEY_CURRENT_USER, kAddinKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (!keyOpened) return false;
  DWORD load = 0;
  std::wstring text;
  bool current = readDword(key, L"LoadBehavior", load) && load == kLoadBehavior &&
                 readString(key, L"Description", text) && text == kDescription &&
                 readString(key, L"FriendlyName", text) && text == kFriendlyName &&
                 readString(key, L"Manifest", text) && text == manifest;
  RegCloseKey(key);
  return current;
}

bool DraftloomImpl::writeAddinEntry(bool keyExists, const std::wstring& manifest) {
  HKEY key = nullptr;
  LSTATUS rc = keyExists ? RegOpenKeyExW(HKEY_CURRENT_USER, kAddinKey, 0, KEY_READ | KEY_WRITE, &key)
                         : RegCreateKeyExW(HKEY_CURRENT_USER, kAddinKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return false;
  DWORD load = kLoadBehavior;
  // LoadBehavior last: Word loads the add-in only once the rest of the entry is in place.
  bool ok = writeString(key, L"Description", kDescription) && writeString(key, L"FriendlyName", kFriendlyName) &&
            writeString(key, L"Manifest", manifest) &&
            RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&load), sizeof load) ==
                ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Registration comes first because Word reads its add-in entries when it starts. Returns 1 once
// the program was launched or the automation call succeeded, else 0 after one errorMsg.
int DraftloomImpl::openInWord(const QString& path) {
  std::wstring manifest = expectedManifest();
  bool keyOpened = false;
  if (!addinEntryCurrent(manifest, keyOpened)) {
    if (!writeAddinEntry(keyOpened, manifest)) {
      emit errorMsg(kRegisterFailed);
      return 0;
    }
  }

  // A failed launch also returns false, so automation is tried both when no Word program is found
  // and when it does not start.
  if (openWithShell(path)) return 1;

  HRESULT initResult = CoInitialize(nullptr);
  (void)initResult;
  // Closes COM on every return below; the interfaces are released before the final return, while
  // COM is still open.
  struct Uninit {
    ~Uninit() { CoUninitialize(); }
  } uninit;

  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Word.Application", &clsid);
  if (FAILED(hr)) {
    std::printf("CLSIDFromProgID(\"Word.Application\") failed w/err 0x%08x\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    emit errorMsg(kNoWord);
    return 0;
  }
  IDispatch* app = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&app));
  if (FAILED(hr)) {
    std::printf("Word is not registered properly w/err 0x%08x\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    wchar_t text[1024];
    std::swprintf(text, 1024, L"Word is not registered properly w/err 0x%08x\n", static_cast<unsigned>(hr));
    OutputDebugStringW(text);
    emit errorMsg(kWordNotRegistered);
    return 0;
  }

  // Minimised and then maximised brings Word's window to the front, maximised.
  autoWrap(DISPATCH_PROPERTYPUT, nullptr, app, L"Visible", {intVariant(1)});
  autoWrap(DISPATCH_PROPERTYPUT, nullptr, app, L"WindowState", {intVariant(2)});
  autoWrap(DISPATCH_PROPERTYPUT, nullptr, app, L"WindowState", {intVariant(1)});

  VARIANT documents;
  VariantInit(&documents);
  hr = autoWrap(DISPATCH_PROPERTYGET, &documents, app, L"Documents", {});
  // Without the document collection there is nothing to open in: that is the open failing.
  if (SUCCEEDED(hr) && (documents.vt != VT_DISPATCH || documents.pdispVal == nullptr)) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    if (path.isEmpty()) {
      hr = autoWrap(DISPATCH_METHOD, nullptr, documents.pdispVal, L"Add", {});
    } else {
      // Word gets native separators: "D:/work/tmpword.docx" is passed as "D:\work\tmpword.docx".
      QString windowsPath = path;
      windowsPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
      std::wstring wide = windowsPath.toStdWString();
      VARIANT file;
      VariantInit(&file);
      file.vt = VT_BSTR;
      file.bstrVal = SysAllocString(wide.c_str());
      hr = autoWrap(DISPATCH_METHOD, nullptr, documents.pdispVal, L"Open", {file});
      VariantClear(&file);
    }
  }
  int result = 1;
  if (FAILED(hr)) {
    // Shows just the low 16 bits in decimal: E_FAIL, 0x80004005, appears as 16389.
    emit errorMsg(kOpenFailed.arg(static_cast<unsigned>(hr) & 0xFFFFu));
    result = 0;
  }
  // Drops the references without telling Word to quit, so the document stays open for the user.
  VariantClear(&documents);
  app->Release();
  return result;
}

// A path set in addin.ini wins over the one Windows Installer reports for Word's component.
bool DraftloomImpl::openWithShell(const QString& path) {
  QString folder = applicationFolder();
  QSettings ini(folder + QStringLiteral("/addin.ini"), QSettings::IniFormat);
  // Must precede the first read; without it Qt 5 would not decode a non-ASCII word_path as UTF-8.
  ini.setIniCodec(QTextCodec::codecForName("UTF-8"));
  QString program = ini.value(QStringLiteral("office/word_path")).toString();
  if (program.isEmpty()) {
    WCHAR found[MAX_PATH] = {};
    DWORD chars = MAX_PATH;
    INSTALLSTATE state = MsiLocateComponentW(pw::kWordComponentCodeW, found, &chars);
    if (state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE) program = QString::fromWCharArray(found);
  }
  if (program.isEmpty()) return false;
  // The document reaches the program as one argument, exactly as given: no shell reads it.
  std::vector<std::wstring> args;
  if (!path.isEmpty()) args.push_back(path.toStdWString());
  std::wstring wideProgram = program.toStdWString();
  // Follows the ShellExecute convention, where values up to 32 are errors.
  return pw::launchProgram(L"open", wideProgram.c_str(), args, nullptr, SW_SHOWNORMAL) > 32;
}

// The add-in receives state as lParam and wParam as wParam, the reverse of the parameter order
// here. Without an add-in window the message is dropped silently.
void DraftloomImpl::SendMsg(int state, int wParam) {
  HWND addin = addinWindow();
  if (addin == nullptr) return;
  sendToAddin(addin, pw::WM_ADDIN_NOTIFY, static_cast<WPARAM>(static_cast<intptr_t>(wParam)),
              static_cast<LPARAM>(state));
}

// state travels as the record's kind, the same field that marks the paper information sent by
// windowProc.
void DraftloomImpl::SendCopyMsg(int state, QString msg) {
  HWND addin = addinWindow();
  if (addin == nullptr) return;
  sendTextToAddin(addin, static_cast<ULONG_PTR>(static_cast<intptr_t>(state)), msg);
}

// In a notify message, wParam 0 asks for the paper information, 1 and 2 report events, and the two
// repost values are those events coming back through the queue.
LRESULT CALLBACK DraftloomImpl::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == pw::WM_ADDIN_CLOSE) return 0;
  if (msg != pw::WM_ADDIN_NOTIFY) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // Looked up at each use, since the destructor clears the user data.
  auto self = [hwnd] { return reinterpret_cast<DraftloomImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); };
  if (wParam == 0) {
    HWND addin = addinWindow();
    DraftloomImpl* object = self();
    if (addin == nullptr || object == nullptr) return 0;
    QVariantMap map = object->info_.toMap();
    QString saveFolder = map.value(QStringLiteral("save_folder")).toString();
    // The folder is made before the reply, so it can already exist when the add-in learns its
    // name.
    if (!saveFolder.isEmpty()) QDir().mkpath(saveFolder);
    QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
    sendTextToAddin(addin, pw::COPYDATA_PAPER_INFO, QString::fromUtf8(json));
    return 0;
  }
  if (wParam == 1 || wParam == 2) {
    // Handled from the event loop once the add-in's send has returned, so QML handlers never run
    // inside the add-in's call.
    PostMessageW(hwnd, pw::WM_ADDIN_NOTIFY, wParam == 1 ? pw::kAddinEventRepost1 : pw::kAddinEventRepost2, lParam);
    return 0;
  }
  if (wParam == pw::kAddinEventRepost1 || wParam == pw::kAddinEventRepost2) {
    DraftloomImpl* object = self();
    if (object == nullptr) return 0;
    // lParam selects the signal: 0 submits, 1 emits finished(1), 2 emits finished(0), and other
    // values do nothing. An add-in message with wParam 2 and lParam 0 returns as
    // kAddinEventRepost2 and emits submit with tmp_save 1.
    if (lParam == 0) {
      QVariantMap map = object->info_.toMap();
      emit object->submit(map.value(QStringLiteral("save_folder")).toString(),
                          map.value(QStringLiteral("uuid")).toString(), wParam == pw::kAddinEventRepost1 ? 0 : 1);
    } else if (lParam == 1) {
      emit object->finished(1);
    } else if (lParam == 2) {
      emit object->finished(0);
    }
  }
  return 0;
}
