// The manager's state machine, as an application meets it: every triplet in a state where it
// is legal and in one where it is not, null data, unknown triplets, the memory functions and
// the wake-up through the application's own message loop.
#include <cstring>

#include "dsm.h"
#include "fixture.h"

namespace twtest {
namespace {

using nlohmann::json;

// One row of the state table: where to send the call, the triplet itself, and what is expected of
// it in one legal and one illegal state. A legal call is checked for return code and state change,
// an illegal one for its condition code.
struct Triplet {
  const char* name;
  bool toSource;
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
  int legal;            // state where the call is legal
  TW_UINT16 legalRc;    // its return code there
  int legalAfter;       // state after it
  int illegal;          // a state where it is not (0: none)
  TW_UINT16 illegalCc;  // condition code there
  bool takesData = true;
};

// Storage for whatever a triplet's data is.
struct Data {
  HWND parent;
  TW_IDENTITY id;
  TW_CAPABILITY cap;
  TW_USERINTERFACE ui;
  MSG msg;
  TW_EVENT ev;
  TW_PENDINGXFERS px;
  TW_SETUPMEMXFER setup;
  TW_IMAGEINFO info;
  TW_IMAGEMEMXFER mem;
  TW_HANDLE native;
  TW_ENTRYPOINT ep;
  TW_STATUS st;
  TW_HANDLE buffer = nullptr;
};

// Fills the member of d that fits the triplet's data type and returns its address, or null for a
// type it does not know. The pointers lead into d and the session, so both must outlive the call.
void* prepare(const Triplet& t, Data& d, Session& s) {
  std::memset(&d, 0, sizeof d);
  switch (t.dat) {
    case DAT_PARENT:
      d.parent = s.app.window();
      return &d.parent;
    case DAT_IDENTITY:
      // Closing and choosing a default start from the identity the session holds, whereas opening
      // starts from a zeroed one, so MSG_OPENDS has to find the source by product name alone.
      if (t.msg == MSG_CLOSEDS || t.msg == MSG_SET) d.id = s.src;
      if (t.msg == MSG_SET || t.msg == MSG_OPENDS) std::strcpy(d.id.ProductName, "Folder A");
      return &d.id;
    case DAT_ENTRYPOINT:
      d.ep.Size = sizeof d.ep;
      return &d.ep;
    case DAT_CAPABILITY:
      d.cap.Cap = ICAP_XFERMECH;
      // For the calls that read or reset, the container type is left open and no handle is passed.
      // Only MSG_SET brings a container of its own.
      d.cap.ConType = TWON_DONTCARE16;
      if (t.msg == MSG_SET) {
        d.cap.ConType = TWON_ONEVALUE;
        d.cap.hContainer = s.app.alloc(sizeof(TW_ONEVALUE));
        auto* one = static_cast<TW_ONEVALUE*>(s.app.lock(d.cap.hContainer));
        one->ItemType = TWTY_UINT16;
        one->Item = TWSX_MEMORY;
        d.buffer = d.cap.hContainer;
      }
      return &d.cap;
    case DAT_USERINTERFACE:
      d.ui.hParent = s.app.window();
      return &d.ui;
    case DAT_EVENT:
      d.msg.hwnd = s.app.window();
      // An ordinary message of the application, not the manager's wake-up, so the ProcessEvent row
      // expects TWRC_NOTDSEVENT.
      d.msg.message = WM_USER + 5;
      d.ev.pEvent = &d.msg;
      return &d.ev;
    case DAT_PENDINGXFERS:
      return &d.px;
    case DAT_SETUPMEMXFER:
      return &d.setup;
    case DAT_IMAGEINFO:
      return &d.info;
    case DAT_IMAGEMEMXFER:
      d.buffer = s.app.alloc(64);
      // TWMF_HANDLE says that the memory field carries a handle from the allocator and not a plain
      // pointer. The buffer is kept small so that one call cannot finish the image.
      d.mem.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 64, d.buffer};
      return &d.mem;
    case DAT_IMAGENATIVEXFER:
      return &d.native;
    case DAT_STATUS:
      return &d.st;
    default:
      return nullptr;
  }
}

// Read a row as: legal state, its return code, the state after, illegal state, its condition code.
// OpenDs succeeds in 3 and leads to 4, but fails in 2 with TWCC_SEQERROR. Calls to a source tried
// in state 3 expect TWCC_BADDEST instead, because no source is open there to be out of sequence.
// EndXfer stays in 6 because pages remain, while PendingReset drops them and falls back to 5.
const Triplet kTriplets[] = {
    {"OpenDsm", false, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, 2, TWRC_SUCCESS, 3, 3, TWCC_SEQERROR},
    {"CloseDsm", false, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, 3, TWRC_SUCCESS, 2, 4, TWCC_SEQERROR},
    {"GetDefault", false, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, 3, TWRC_SUCCESS, 3, 2, TWCC_SEQERROR},
    {"GetFirst", false, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, 3, TWRC_SUCCESS, 3, 2, TWCC_SEQERROR},
    {"GetNext", false, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, 3, TWRC_SUCCESS, 3, 2, TWCC_SEQERROR},
    {"SetDefault", false, DG_CONTROL, DAT_IDENTITY, MSG_SET, 3, TWRC_SUCCESS, 3, 2, TWCC_SEQERROR},
    {"OpenDs", false, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 3, TWRC_SUCCESS, 4, 2, TWCC_SEQERROR},
    {"CloseDs", false, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, 4, TWRC_SUCCESS, 3, 5, TWCC_SEQERROR},
    {"EntryPoint", false, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, 3, TWRC_SUCCESS, 3, 2, TWCC_SEQERROR},
    {"CapGet", true, DG_CONTROL, DAT_CAPABILITY, MSG_GET, 4, TWRC_SUCCESS, 4, 3, TWCC_BADDEST},
    {"CapGetCurrent", true, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, 6, TWRC_SUCCESS, 6, 3, TWCC_BADDEST},
    {"CapSet", true, DG_CONTROL, DAT_CAPABILITY, MSG_SET, 4, TWRC_SUCCESS, 4, 5, TWCC_SEQERROR},
    {"CapReset", true, DG_CONTROL, DAT_CAPABILITY, MSG_RESET, 4, TWRC_SUCCESS, 4, 5, TWCC_SEQERROR},
    {"CapResetAll", true, DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, 4, TWRC_SUCCESS, 4, 6, TWCC_SEQERROR},
    {"EnableDs", true, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, 4, TWRC_SUCCESS, 5, 5, TWCC_SEQERROR},
    {"DisableDs", true, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, 5, TWRC_SUCCESS, 4, 6, TWCC_SEQERROR},
    {"ProcessEvent", true, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, 5, TWRC_NOTDSEVENT, 5, 4, TWCC_SEQERROR},
    {"PendingGet", true, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, 6, TWRC_SUCCESS, 6, 3, TWCC_BADDEST},
    {"EndXfer", true, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, 6, TWRC_SUCCESS, 6, 5, TWCC_SEQERROR},
    {"PendingReset", true, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, 6, TWRC_SUCCESS, 5, 7, TWCC_SEQERROR},
    {"SetupMemXfer", true, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, 4, TWRC_SUCCESS, 4, 7, TWCC_SEQERROR},
    {"ImageInfo", true, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, 6, TWRC_SUCCESS, 6, 5, TWCC_SEQERROR},
    {"ImageMemXfer", true, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, 6, TWRC_SUCCESS, 7, 5, TWCC_SEQERROR},
    {"ImageNativeXfer", true, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, 6, TWRC_XFERDONE, 7, 7, TWCC_SEQERROR},
    {"Status", false, DG_CONTROL, DAT_STATUS, MSG_GET, 2, TWRC_SUCCESS, 2, 0, 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const Triplet& t, std::ostream* os) { *os << t.name; }

// Runs each row of the table three ways: in its legal state, in its illegal one, and in its legal
// state with null data. Every test gets a new session, so no state carries over from one triplet
// to the next.
class TripletTest : public ::testing::TestWithParam<Triplet> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<Session>();
    // Three pages also keep the EndXfer row in state 6: after the first page ends, two are still
    // pending.
    auto pages = writeJpegPages(session_->dir(), 3, 200, 150);  // several strips of 64 bytes
    session_->writeConfig(
        {{"sources", {Session::folderSource("Folder A", pages), Session::folderSource("Folder B", pages)}}});
  }
  // Brings the session to the state, prepares the data and makes the one call under test.
  // Preparation comes after reach because it copies the source identity and allocates memory as
  // they stand in that state.
  TW_UINT16 run(int state, Data& d, bool withData) {
    const Triplet& t = GetParam();
    // A native transfer is set up only for the row that performs one legally. In its illegal state
    // 7 the session gets there by a memory transfer, like the other rows.
    bool memory = !(t.dat == DAT_IMAGENATIVEXFER && state == t.legal);
    session_->reach(state, memory);
    void* data = prepare(t, d, *session_);
    TW_IDENTITY* dest = t.toSource ? &session_->src : nullptr;
    // Below state 4 no source has been opened, so the destination is given a name and an id by
    // hand. The call then addresses a source that is not open, which is what the TWCC_BADDEST rows
    // need.
    if (t.toSource && state < 4) {
      dest = &session_->src;
      std::strcpy(dest->ProductName, "Folder A");
      dest->Id = 101;
    }
    return session_->app.call(dest, t.dg, t.dat, t.msg, withData ? data : nullptr);
  }
  // Finds the log line of the call under test by searching from the end. Status queries are
  // skipped because the tests ask for the condition code before reading the log, and lines without
  // a "dat" are passed over too. The result is a null json if nothing fits.
  json lastCall() {
    auto log = session_->log();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->contains("dat") && (*it)["dat"] != "DAT_STATUS") return *it;
    return {};
  }
  std::unique_ptr<Session> session_;
};

TEST_P(TripletTest, LegalState) {
  const Triplet& t = GetParam();
  Data d;
  TW_UINT16 rc = run(t.legal, d, true);
  // The first strip may or may not complete the image, so both return codes pass; the state check
  // below still demands 7.
  if (t.dat == DAT_IMAGEMEMXFER)
    EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
  else
    EXPECT_EQ(rc, t.legalRc);
  EXPECT_EQ(session_->app.status(t.toSource ? &session_->src : nullptr), TWCC_SUCCESS);
  // lastCall skips status queries, so the Status row has no line of its own to compare.
  if (t.dat != DAT_STATUS) {
    json line = lastCall();
    // The log holds the state before and after the call, for example [3, 4] for OpenDs.
    EXPECT_EQ(line["states"], json::array({t.legal, t.legalAfter})) << line.dump();
    EXPECT_EQ(line["cc"], TWCC_SUCCESS);
  }
}

TEST_P(TripletTest, IllegalState) {
  const Triplet& t = GetParam();
  if (!t.illegal) GTEST_SKIP() << "legal in every state";
  Data d;
  EXPECT_EQ(run(t.illegal, d, true), TWRC_FAILURE);
  // The code stays until the next call: asked of the manager, and of a source that is open.
  EXPECT_EQ(session_->app.status(), t.illegalCc);
  if (t.illegal == 2) return;  // the log opens with the manager (MSG_OPENDSM)
  json line = lastCall();
  EXPECT_EQ(line["cc"], t.illegalCc);
  // Both entries must be the starting state, so a refused OpenDs in state 2 or EnableDs in state 5
  // cannot move the machine halfway.
  EXPECT_EQ(line["states"], json::array({t.illegal, t.illegal})) << "a refused call changes no state";
}

// The state is the legal one, so the missing data is the only thing left to refuse, and the code
// must be TWCC_BADVALUE rather than a sequence error.
TEST_P(TripletTest, NullData) {
  const Triplet& t = GetParam();
  if (t.dat == DAT_PARENT && t.msg == MSG_CLOSEDSM) GTEST_SKIP() << "closing needs no data";
  Data d;
  EXPECT_EQ(run(t.legal, d, false), TWRC_FAILURE);
  EXPECT_EQ(session_->app.status(t.toSource ? &session_->src : nullptr), TWCC_BADVALUE);
}

// The row's name becomes part of the test name, so names in the table must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Triplets, TripletTest, ::testing::ValuesIn(kTriplets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Manager, UnknownTripletsAreBadProtocol) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  s.writeConfig({{"sources", {Session::folderSource("Folder A", pages)}}});
  // With the source open in state 4, a refusal cannot be blamed on a closed manager or a missing
  // destination.
  s.reach(4);
  struct Case {
    bool toSource;
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
  } cases[] = {
      {false, DG_CONTROL, DAT_PARENT, MSG_GET},        {false, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT},
      {false, DG_CONTROL, DAT_XFERGROUP, MSG_GET},     {false, DG_AUDIO, DAT_NULL, MSG_GET},
      {true, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET},      {true, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY},
      {true, DG_CONTROL, DAT_CAPABILITY, MSG_GETHELP}, {true, DG_IMAGE, DAT_IMAGEINFO, MSG_SET},
  };
  for (const auto& c : cases) {
    // Real, zeroed storage rules out the null-data refusal, so what remains is the unknown
    // triplet.
    uint8_t scratch[256] = {};
    EXPECT_EQ(s.app.call(c.toSource ? &s.src : nullptr, c.dg, c.dat, c.msg, scratch), TWRC_FAILURE);
    EXPECT_EQ(s.app.status(c.toSource ? &s.src : nullptr), TWCC_BADPROTOCOL) << c.dat << "/" << c.msg;
  }
  // A source the manager never opened.
  TW_IDENTITY stranger{};
  stranger.Id = 999;
  TW_PENDINGXFERS px{};
  EXPECT_EQ(s.app.call(&stranger, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &px), TWRC_FAILURE);
  // The code is asked of the manager, as the stranger is no open source that could answer for
  // itself.
  EXPECT_EQ(s.app.status(), TWCC_BADDEST);
}

TEST(Manager, MalformedContainersAreRefused) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  s.writeConfig({{"sources", {Session::folderSource("Folder A", pages)}}});
  s.reach(4);
  App& app = s.app;
  // Sends one container to ICAP_XFERMECH and returns the return code with the condition code, read
  // straight away because the next call replaces it.
  auto set = [&](TW_UINT16 con, TW_HANDLE h) {
    TW_CAPABILITY c{ICAP_XFERMECH, con, h};
    TW_UINT16 rc = app.call(&s.src, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    return std::make_pair(rc, app.status(&s.src));
  };
  const auto refused = std::make_pair(TW_UINT16(TWRC_FAILURE), TW_UINT16(TWCC_BADVALUE));
  // Too short for a one-value container.
  TW_HANDLE tiny = app.alloc(2);
  *static_cast<TW_UINT16*>(app.lock(tiny)) = TWTY_UINT16;
  // Two bytes have room for the item type but not for the item.
  EXPECT_EQ(set(TWON_ONEVALUE, tiny), refused);
  // An enumeration whose item count runs past its block.
  TW_HANDLE shortEnum = app.alloc(offsetof(TW_ENUMERATION, ItemList) + 4);
  auto* e = static_cast<TW_ENUMERATION*>(app.lock(shortEnum));
  e->ItemType = TWTY_UINT16;
  // The block has room for two 16-bit items after the header, but the count claims 100000. The
  // count has to be checked against the block's size before any item is read.
  e->NumItems = 100000;
  EXPECT_EQ(set(TWON_ENUMERATION, shortEnum), refused);
  // The wrong item type for the capability.
  TW_HANDLE wrong = app.alloc(sizeof(TW_ONEVALUE));
  *static_cast<TW_ONEVALUE*>(app.lock(wrong)) = TW_ONEVALUE{TWTY_FIX32, 2};
  EXPECT_EQ(set(TWON_ONEVALUE, wrong), refused);
  // Handles the manager never gave out, and none at all.
  int local = 0;
  EXPECT_EQ(set(TWON_ONEVALUE, &local), refused);
  // This value and the stack address above belong to no block, so a handle must be looked up and
  // not simply followed.
  EXPECT_EQ(set(TWON_ONEVALUE, reinterpret_cast<TW_HANDLE>(uintptr_t(0xFFFFA5A500000000ull + (7777u << 4)))), refused);
  EXPECT_EQ(set(TWON_ONEVALUE, nullptr), refused);
  // A value outside the capability's list, a private capability, and one the source has not.
  EXPECT_EQ(app.setOne(s.src, ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE), TWRC_FAILURE);
  EXPECT_EQ(app.status(&s.src), TWCC_BADVALUE);
  EXPECT_EQ(app.setOne(s.src, 0x803B, TWTY_BOOL, 0), TWRC_FAILURE);
  EXPECT_EQ(app.status(&s.src), TWCC_CAPUNSUPPORTED);
  TW_UINT16 con;
  Bytes container;
  EXPECT_EQ(app.query(s.src, 0x1234, MSG_GET, con, container), TWRC_FAILURE);
  EXPECT_EQ(app.status(&s.src), TWCC_CAPUNSUPPORTED);
  // Refused containers still belong to the application, so the test frees them itself.
  for (TW_HANDLE h : {tiny, shortEnum, wrong}) app.release(h);
}

TEST(Manager, MemoryFunctionsRefuseDoubleAndUnknownFrees) {
  Session s;
  // State 3 only needs the manager open, so an empty source list will do.
  s.writeConfig({{"sources", json::array()}});
  s.reach(3);
  App& app = s.app;
  // The function pointers used through memory() come from this call, hence the assertion before
  // the first use.
  ASSERT_TRUE(app.entryPoints());
  ASSERT_EQ(app.memory().DSM_Entry != nullptr, true);
  TW_HANDLE h = app.memory().DSM_MemAllocate(100);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<uint8_t*>(app.memory().DSM_MemLock(h));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 100);  // the whole block is writable
  app.memory().DSM_MemUnlock(h);
  app.memory().DSM_MemFree(h);
  app.memory().DSM_MemFree(h);  // a double free
  int local;
  app.memory().DSM_MemFree(&local);  // never handed out
  // A freed handle must not lock again. This refusal is logged as well, as the third one counted
  // below.
  EXPECT_EQ(app.memory().DSM_MemLock(h), nullptr);
  std::vector<json> refusals;
  for (auto& line : s.log())
    if (line.contains("mem")) refusals.push_back(line);
  // In order: the second free of h, the free of a local's address, and the lock after the free.
  // The first free and the calls before it are valid and leave no line.
  ASSERT_EQ(refusals.size(), 3u);
  EXPECT_EQ(refusals[0]["mem"], "free");
  EXPECT_EQ(refusals[0]["refused"], "freed");
  EXPECT_EQ(refusals[1]["refused"], "unknown");
  EXPECT_EQ(refusals[2]["mem"], "lock");
  // The entry point handed out is the manager's own.
  TW_STATUS st{};
  EXPECT_EQ(app.memory().DSM_Entry(&app.identity(), nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &st), TWRC_SUCCESS);
  // A short TW_ENTRYPOINT is refused.
  TW_ENTRYPOINT ep{};
  // Eight bytes cannot hold the size field and all the function pointers, so the manager must
  // refuse before writing any of them.
  ep.Size = 8;
  EXPECT_EQ(app.call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &ep), TWRC_FAILURE);
  EXPECT_EQ(app.status(), TWCC_BADVALUE);
}

TEST(Manager, WakeUpReachesGetMessageAndBecomesTransferReady) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 2);
  s.writeConfig({{"sources", {Session::folderSource("Folder A", pages)}}});
  // Another message in the queue is not the source's. Posted before the source is enabled, so
  // that it waits ahead of the wake-up, which the source may post as soon as it is enabled.
  PostMessageW(s.app.window(), WM_USER + 1, 0, 0);
  s.reach(5);
  // waitEvent runs the application's message loop and hands messages to the source; the messages
  // it fetched are then found in seen.
  ASSERT_EQ(s.app.waitEvent(s.src), MSG_XFERREADY);
  bool sawWake = false, sawOther = false;
  for (const MSG& m : s.app.seen) {
    if (m.message == twdsm::kWakeMessage) {
      sawWake = true;
      EXPECT_EQ(m.hwnd, s.app.window());
    }
    if (m.message == WM_USER + 1) sawOther = true;
  }
  EXPECT_TRUE(sawWake);
  EXPECT_TRUE(sawOther);
  // The private message lies outside the system's own WM_APP + 800 .. 983.
  EXPECT_TRUE(twdsm::kWakeMessage < 0x8000 + 800 || twdsm::kWakeMessage > 0x8000 + 983);
  // Window messages from 0xC000 up are given out by RegisterWindowMessage, so a fixed number has
  // to stay below.
  EXPECT_LT(twdsm::kWakeMessage, 0xC000u);
  TW_UINT16 count = 0;
  EXPECT_EQ(s.app.pending(s.src, count), TWRC_SUCCESS);
  // Nothing has been transferred yet, so both pages are still pending.
  EXPECT_EQ(count, 2);
  // The other messages answered TWRC_NOTDSEVENT in the log; the wake-up TWRC_DSEVENT.
  int notDs = 0, ds = 0;
  for (auto& line : s.log()) {
    // Lines of another kind have no "msg"; they compare as null and are skipped.
    if (line["msg"] != "MSG_PROCESSEVENT") continue;
    if (line["rc"] == TWRC_NOTDSEVENT) ++notDs;
    if (line["rc"] == TWRC_DSEVENT && line["event"] == "MSG_XFERREADY") ++ds;
  }
  // The system may post messages of its own to the window, so only a lower bound holds here, while
  // the wake-up must be recognised exactly once.
  EXPECT_GE(notDs, 1);
  EXPECT_EQ(ds, 1);
}

TEST(Manager, DisableBeforeTheWakeUpDropsIt) {
  Session s;
  auto pages = writeJpegPages(s.dir(), 1);
  json src = Session::folderSource("Folder A", pages);
  // Holds the source's pages back for 300 ms, so that the disable below comes before the wake-up
  // is due.
  src["waitDelayMs"] = 300;
  s.writeConfig({{"sources", {src}}});
  s.reach(5);
  ASSERT_EQ(s.app.disable(s.src), TWRC_SUCCESS);
  // Waiting 800 ms goes well past the 300 ms delay, so a wake-up that survived the disable would
  // show up here. MSG_NULL means that none came.
  EXPECT_EQ(s.app.waitEvent(s.src, 800), MSG_NULL);
  for (const MSG& m : s.app.seen) EXPECT_NE(m.message, twdsm::kWakeMessage);
}

}  // namespace
}  // namespace twtest
