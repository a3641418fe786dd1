// Faults the sync soak found, each reduced to the few steps that show it: three devices on the
// stand-in service, driven by one-cycle runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"
#include "tests/sync_support.hpp"

using norv::e2e::TempDir;
using norv::e2e::TestVault;
namespace fs = std::filesystem;

using namespace norv::e2e::sync_support;

namespace {

// Everything a device holds that could keep a line: its files and the versions it set aside.
std::string everything(const TestVault& v) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(v.dir.path)) {
    if (!e.is_regular_file()) continue;
    const auto rel = fs::relative(e.path(), v.dir.path).string();
    if (rel.rfind(".norv/", 0) == 0 && rel.rfind(".norv/conflicts/", 0) != 0 && rel.rfind(".norv/trash/", 0) != 0) continue;
    all += v.get(rel);
  }
  return all;
}

class SyncSoakFound : public FakeSyncTest {
 protected:
  // Every device holds the first one's tree, and each text is in one of its files.
  static void expect_agreed(std::initializer_list<const TestVault*> devices, std::initializer_list<const char*> texts) {
    const auto t = tree(**devices.begin());
    for (const TestVault* v : devices) {
      EXPECT_EQ(tree(*v), t) << dump(tree(*v)) << "----\n" << dump(t);
      std::string files;
      for (const auto& [rel, bytes] : tree(*v)) files += bytes;
      for (const char* text : texts)
        EXPECT_NE(files.find(text), std::string::npos) << text << "\n" << dump(tree(*v)) << everything(*v);
    }
  }

  // One run of `v` while the content it downloads comes damaged: what it cannot apply, it sets
  // aside and says so.
  ::testing::AssertionResult once_with_damaged_content(const TestVault& v) {
    if (!fake->command("fault wrong-bytes")["ok"].get<bool>()) return ::testing::AssertionFailure() << "no fault";
    const auto r = once(v);
    if (r.out.find("set aside") == std::string::npos) return ::testing::AssertionFailure() << r.out;
    return ::testing::AssertionSuccess();
  }

  // The devices enrolled, and each brought up to date in turn.
  void start(std::initializer_list<const TestVault*> devices) {
    const char* names[] = {"laptop", "desktop", "phone"};
    size_t i = 0;
    for (const TestVault* v : devices) enrol(*v, fake->url(), names[i++ % 3]);
    for (const TestVault* v : devices) once(*v);
  }
};

// A device that could not apply another's edit (its content came damaged and was set aside)
// still pushes its own edit of the same note, made from the version before. The device whose
// edit that was holds it unchanged since it synced, but the incoming version was not made from
// it: taking it whole would lose the edit on every device, so the two are merged.
TEST_F(SyncSoakFound, AnIncomingVersionMadeFromAnEarlierOneIsMergedNotTaken) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n\nfirst\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b, &c});
  ASSERT_EQ(c.get("n.md"), "# N\n\nfirst\n");

  b.put("n.md", "# N\n\nfrom b\nfirst\n");
  once(b);
  // c edits too, and the content of b's edit reaches c damaged: set aside, not applied.
  c.put("n.md", "# N\n\nfirst\nfrom c\n");
  ASSERT_TRUE(once_with_damaged_content(c));

  once(b);
  EXPECT_EQ(b.get("n.md"), "# N\n\nfrom b\nfirst\nfrom c\n") << everything(b);
  EXPECT_NE(everything(b).find("from b"), std::string::npos);
  once(c);
  once(a);
  once(b);
  for (const TestVault* v : {&a, &b, &c}) EXPECT_EQ(v->get("n.md"), "# N\n\nfrom b\nfirst\nfrom c\n");
}

// The same, as the soak first met it: a device appends to a note while another, which never
// applied that device's earlier line (its content came damaged), moves the note's folder and
// appends a line of its own. Merging the incoming version against the first device's agreed
// one read the missing line as deleted: "Merged remote changes into moved dir/sub/café.md",
// and the line was gone on every device.
TEST_F(SyncSoakFound, AFolderMoveMadeWithoutALineMergesThatLineIn) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"d2/sub/café.md", "# café\n\nfirst\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &c});
  a.put("d2/sub/café.md", "# café\n\nfirst\nline one from a\n");
  once(a);

  fs::rename(c.dir.path / "d2", c.dir.path / "moved dir");
  c.put("moved dir/sub/café.md", "# café\n\nline from c\nfirst\n");
  ASSERT_TRUE(once_with_damaged_content(c));

  a.put("d2/sub/café.md", "# café\n\nfirst\nline one from a\nline two from a\n");
  auto ra = once(a);
  EXPECT_NE(ra.out.find("Merged remote changes into moved dir/sub/café.md"), std::string::npos) << ra.out;
  const std::string all = "# café\n\nline from c\nfirst\nline one from a\nline two from a\n";
  EXPECT_EQ(a.get("moved dir/sub/café.md"), all);
  once(c);
  once(a);
  for (const TestVault* v : {&a, &c}) {
    EXPECT_EQ(v->get("moved dir/sub/café.md"), all);
    EXPECT_FALSE(fs::exists(v->dir.path / "d2/sub/café.md"));
  }
}

// The sender of a move had not applied the version before it (set aside): its move carries an
// older content this device had. That old content must not replace this device's version, nor
// may the kept version count as an earlier one that the next incoming change may replace.
TEST_F(SyncSoakFound, AMoveCarryingAnOlderVersionKeepsTheNewerOne) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n\nfirst\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b, &c});
  c.put("n.md", "# N\n\nfirst\nfrom c\n");
  once(c);

  fs::rename(b.dir.path / "n.md", b.dir.path / "m.md");
  ASSERT_TRUE(once_with_damaged_content(b));

  once(c);
  EXPECT_EQ(c.get("m.md"), "# N\n\nfirst\nfrom c\n");
  // The next change from a device that never had c's line merges it in.
  a.put("n.md", "# N\n\nfrom a\nfirst\n");
  once(a);
  once(c);
  once(b);
  once(a);
  once(c);
  for (const TestVault* v : {&a, &b, &c}) {
    EXPECT_EQ(v->get("m.md"), "# N\n\nfrom a\nfirst\nfrom c\n");
    EXPECT_FALSE(fs::exists(v->dir.path / "n.md"));
  }
}

// The version made without this device's edit arrives only through a later one made on top of
// it: the pull applies the latest queued version of a note, whose sender started from one this
// device never saw. That version descends from the one before this device's edit, so the two are
// merged; taken whole as "Updated", the edit was gone on every device.
TEST_F(SyncSoakFound, AVersionBuiltOnAForkThisDeviceNeverSawIsMergedNotTaken) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n\nfirst\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b, &c});
  c.put("n.md", "# N\n\nfrom c\nfirst\n");
  once(c);

  // b cannot apply c's edit (damaged on its way) and appends to the version before it.
  b.put("n.md", "# N\n\nfirst\nfrom b\n");
  ASSERT_TRUE(once_with_damaged_content(b));
  // a takes b's version (the latest) and appends to it.
  once(a);
  ASSERT_EQ(a.get("n.md"), "# N\n\nfirst\nfrom b\n");
  a.put("n.md", "# N\n\nfirst\nfrom b\nfrom a\n");
  once(a);

  auto rc = once(c);
  EXPECT_NE(rc.out.find("Merged remote changes into n.md"), std::string::npos) << rc.out;
  const std::string all = "# N\n\nfrom c\nfirst\nfrom b\nfrom a\n";
  EXPECT_EQ(c.get("n.md"), all) << everything(c);
  once(a);
  once(b);
  once(c);
  for (const TestVault* v : {&a, &b, &c}) EXPECT_EQ(v->get("n.md"), all);
}

// A device that first got a note at a later version, and edited it, receives a version another
// device made from the note's first version (it could not apply the later ones: their content
// came damaged). The receiving device never held that first version, so it cannot tell the
// incoming one apart from a plain successor; taken whole, it dropped the laptop's edit on every
// device. The laptop now keeps both versions, as it does for any edit made at once elsewhere.
TEST_F(SyncSoakFound, AVersionMadeFromOneThisDeviceNeverHeldDropsNothing) {
  for (const char* path : {"n.md", "b.canvas"}) {
    SCOPED_TRACE(path);
    const bool board = std::string(path) == "b.canvas";
    auto text = [&](std::initializer_list<const char*> lines) {
      std::string out = board ? "{\"nodes\":[" : "# N\n\n";
      bool first = true;
      for (const char* l : lines) {
        if (board)
          out += std::string(first ? "" : ",") + "{\"id\":\"" + l + "\",\"type\":\"text\",\"text\":\"" + l +
                 "\",\"x\":0,\"y\":0,\"width\":10,\"height\":10}";
        else
          out += std::string(l) + "\n";
        first = false;
      }
      return board ? out + "],\"edges\":[]}\n" : out;
    };
    TestVault b(std::vector<std::pair<std::string, std::string>>{{path, text({"first"})}});
    TestVault c(std::vector<std::pair<std::string, std::string>>{});
    TestVault a(std::vector<std::pair<std::string, std::string>>{});
    enrol(b, fake->url(), "desktop");
    enrol(c, fake->url(), "phone");
    once(b);
    once(c);
    c.put(path, text({"first", "from phone"}));
    once(c);
    // The laptop joins now: the first version it holds is the phone's.
    enrol(a, fake->url(), "laptop");
    once(a);
    ASSERT_EQ(a.get(path), text({"first", "from phone"}));
    a.put(path, text({"first", "from phone", "from laptop"}));
    once(a);
    // The desktop cannot apply the later versions and edits its first one.
    b.put(path, text({"first", "from desktop"}));
    ASSERT_TRUE(once_with_damaged_content(b));
    // The laptop keeps its own version among its conflicts and says so.
    auto ra = once(a);
    EXPECT_NE(ra.out.find("changed on two devices at once"), std::string::npos) << ra.out;
    EXPECT_NE(everything(a).find("from laptop"), std::string::npos) << dump(tree(a)) << everything(a);
    for (int round = 0; round < 2; ++round)
      for (const TestVault* v : {&a, &b, &c}) once(*v);
    const auto t = tree(a);
    for (const TestVault* v : {&a, &b, &c}) {
      EXPECT_EQ(tree(*v), t) << dump(tree(*v));
      for (const char* line : {"from phone", "from desktop"})
        EXPECT_NE(v->get(path).find(line), std::string::npos) << line << "\n" << dump(tree(*v));
    }
    EXPECT_NE(everything(a).find("from laptop"), std::string::npos) << dump(tree(a)) << everything(a);
  }
}

// Content that came damaged on its way is asked for again while the link stays up: the
// runner used to wait for a new connection, which a healthy link never brings.
TEST_F(SyncSoakFound, ContentDamagedOnItsWayArrivesWithoutANewConnection) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "first\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b});
  enrol(b, fake->url(), "desktop", 500);
  TempDir io;
  norv::e2e::Background bg(b, {"sync", "start"}, sync_env(*fake), io.str());
  ASSERT_TRUE(eventually([&] { return norv::e2e::slurp(bg.out_path).find("Connected") != std::string::npos; }));
  ASSERT_TRUE(fake->command("fault wrong-bytes")["ok"].get<bool>());
  a.put("n.md", "second\n");
  once(a);
  EXPECT_TRUE(eventually([&] { return b.get("n.md") == "second\n"; })) << norv::e2e::slurp(bg.out_path);
  const std::string out = norv::e2e::slurp(bg.out_path);
  EXPECT_NE(out.find("its content from the server is damaged"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sync link lost"), std::string::npos) << out;
  ASSERT_EQ(run_in(b, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(bg.wait(std::chrono::seconds(60)), 0);
}

// The server stored an upload damaged: the uploader reads its uploads back while it idles and
// says so with the path, in its events and its status, until a new save of the file goes up
// whole. The other device sets the version aside as before, and takes the new save in.
TEST_F(SyncSoakFound, AnUploadStoredDamagedIsToldOnTheUploader) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "first\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b});
  TempDir io;
  norv::e2e::Background bg(a, {"sync", "start"}, sync_env(*fake), io.str());
  ASSERT_TRUE(eventually([&] { return norv::e2e::slurp(bg.out_path).find("Connected") != std::string::npos; }));
  ASSERT_TRUE(fake->command("fault corrupt-stored")["ok"].get<bool>());
  a.put("n.md", "second\n");
  const std::string told = "n.md: its content on the server is damaged";
  auto last_error = [&] {
    const auto r = run_in(a, {"--json", "sync", "status", "--quiet"}, {});
    return r.out;
  };
  EXPECT_TRUE(eventually([&] { return last_error().find(told) != std::string::npos; }))
      << last_error() << norv::e2e::slurp(bg.out_path);
  EXPECT_NE(norv::e2e::slurp(bg.out_path).find(told), std::string::npos);
  EXPECT_NE(once(b).out.find("set aside"), std::string::npos);
  EXPECT_EQ(b.get("n.md"), "first\n");
  // Still told after a new connection and the cycles that follow it.
  auto connections = [&] {
    const std::string out = norv::e2e::slurp(bg.out_path);
    size_t n = 0;
    for (size_t at = out.find("Connected"); at != std::string::npos; at = out.find("Connected", at + 1)) ++n;
    return n;
  };
  const size_t before = connections();
  fake->command("restart 200");
  ASSERT_TRUE(eventually([&] { return connections() > before; })) << norv::e2e::slurp(bg.out_path);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_NE(last_error().find(told), std::string::npos) << last_error();

  a.put("n.md", "third\n");
  EXPECT_TRUE(eventually([&] { return last_error().find(told) == std::string::npos; })) << last_error();
  once(b);
  EXPECT_EQ(b.get("n.md"), "third\n");
  ASSERT_EQ(run_in(a, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(bg.wait(std::chrono::seconds(60)), 0);
}

// A commit the server accepted but whose answer this device never got: the next run pulls
// first, and another device's move of that file arrives before the commit is recorded here.
// The move applies to this device's file, and the late record does not undo it.
TEST_F(SyncSoakFound, AMoveOfAFileWhoseCommitIsNotRecordedYetMovesIt) {
  TestVault b(std::vector<std::pair<std::string, std::string>>{{"n.md", "note\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&b, &c});
  b.put("d/x.md", "x\n");
  ASSERT_TRUE(fake->command("fault close-after-frames 3")["ok"].get<bool>());
  auto cut = run_in(b, {"sync", "start", "--once"}, sync_env(*fake));
  auto status = run_in(b, {"--json", "sync", "status", "--quiet"}, {});
  ASSERT_NE(status.out.find("\"pending_ops\": 1"), std::string::npos) << cut.out << cut.err << status.out;
  once(c);
  ASSERT_EQ(c.get("d/x.md"), "x\n");
  fs::rename(c.dir.path / "d", c.dir.path / "e");
  once(c);
  once(b);
  once(c);
  for (const TestVault* v : {&b, &c}) {
    EXPECT_EQ(v->get("e/x.md"), "x\n");
    EXPECT_FALSE(fs::exists(v->dir.path / "d/x.md"));
  }
}

// A device whose commit the server took but whose answer never came merges the next incoming
// version against the one before its commit: both sides then hold its lines, which that base
// lacks. Each line stays once (the union of two insertions at one place wrote them twice).
TEST_F(SyncSoakFound, LinesBothSidesHoldStayOnceInAMerge) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n\nfirst\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b});
  // An editor's line inside the frontmatter block, as one typed after the first line.
  const std::string shared = "---\nE line from b\nk1: set on b\n---\n# N\n\nfirst\n";
  b.put("n.md", shared);
  ASSERT_TRUE(fake->command("fault close-after-frames 3")["ok"].get<bool>());
  run_in(b, {"sync", "start", "--once"}, sync_env(*fake));
  auto status = run_in(b, {"--json", "sync", "status", "--quiet"}, {});
  ASSERT_NE(status.out.find("\"pending_ops\": 1"), std::string::npos) << status.out;
  once(a);
  ASSERT_EQ(a.get("n.md"), shared);
  a.put("n.md", "---\nE line from b\nk1: set on b\nk2: set on a\n---\n# N\n\nfirst\nL line from a\n");
  once(a);
  b.put("n.md", "---\nE another line from b\nE line from b\nk1: set on b\n---\n# N\n\nfirst\n");
  once(b);
  once(a);
  for (const TestVault* v : {&a, &b}) {
    const std::string n = v->get("n.md");
    for (const char* line : {"E line from b\n", "k1: set on b\n", "k2: set on a\n", "L line from a\n", "E another line from b\n"}) {
      const size_t at = n.find(line);
      EXPECT_NE(at, std::string::npos) << line << " in\n" << n << everything(*v);
      if (at != std::string::npos) EXPECT_EQ(n.find(line, at + 1), std::string::npos) << line << " twice in\n" << n;
    }
  }
  EXPECT_EQ(a.get("n.md"), b.get("n.md"));
}

// The only device that holds an edit (its stored content came damaged to every other one)
// pulls two versions made without it, one on top of the other, in two waves: the first is
// passed over for the later one, and the later one's making from it was forgotten with it.
// Taken whole as "Updated", the edit was gone for good; it is merged.
TEST_F(SyncSoakFound, AVersionMadeFromOnePassedOverInAnEarlierWaveIsMerged) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n\nfirst\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  TestVault d(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b, &d});
  // One op a wave on d.
  std::string cfg = d.get(".norv/sync/config.json");
  d.put(".norv/sync/config.json", cfg.substr(0, cfg.rfind('}')) + ",\"wave_ops\": 1}\n");
  d.put("n.md", "# N\n\nfirst\nfrom d\n");
  ASSERT_TRUE(fake->command("fault corrupt-stored")["ok"].get<bool>());
  once(d);
  // a cannot apply d's version and makes its own from the one before; b takes a's and edits it.
  a.put("n.md", "# N\n\nfrom a\nfirst\n");
  auto ra = once(a);
  ASSERT_NE(ra.out.find("damaged"), std::string::npos) << ra.out;
  once(b);
  b.put("n.md", "# N\n\nfrom a\nfirst\nfrom b\n");
  once(b);
  auto rd = once(d);
  EXPECT_NE(rd.out.find("Merged remote changes into n.md"), std::string::npos) << rd.out;
  EXPECT_NE(d.get("n.md").find("from d"), std::string::npos) << d.get("n.md") << everything(d);
  for (int round = 0; round < 2; ++round)
    for (const TestVault* v : {&a, &b, &d}) once(*v);
  for (const TestVault* v : {&a, &b, &d}) {
    const std::string n = v->get("n.md");
    for (const char* line : {"from a\n", "from b\n", "from d\n"})
      EXPECT_NE(n.find(line), std::string::npos) << line << " in\n" << n;
  }
}

// A device moves a note onto a path where another, offline, has moved a second note of its own
// and put the first in its trash. The incoming move found no old file there, so it was taken as
// that note's version: the second note's text was kept under the first one's record, the second
// note removed on the server, and the first one's text replaced on every device.
TEST_F(SyncSoakFound, AMoveOntoAPathAnotherNoteTookKeepsBothNotes) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"x.md", "# x\n\nnote x\n"}, {"y.md", "# y\n\nnote y\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b, &c});
  fs::rename(c.dir.path / "y.md", c.dir.path / "t.md");
  c.put("t.md", "# y\n\nnote y\nedited on c\n");
  fs::rename(b.dir.path / "x.md", b.dir.path / "t.md");
  once(b);
  fs::remove(c.dir.path / "x.md");
  once(c);
  for (int round = 0; round < 2; ++round)
    for (const TestVault* v : {&a, &b, &c}) once(*v);
  expect_agreed({&a, &b, &c}, {"note x", "edited on c"});
}

// A note moved on by two devices while a third was offline, which meanwhile made a file of its
// own at the path where the note ends up. Neither version may replace the other: both are kept
// on every device, each under a path of its own.
TEST_F(SyncSoakFound, AMoveOntoAPathAnOfflineDeviceFilledKeepsBoth) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"Beta note 5.md", "# Beta note 5\n\nthe moved note\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b, &c});
  // Four moves, by two devices in turn, through folder and file names in several cases.
  const std::vector<std::string> steps = {"Beta note 5.md", "dir one/CASE.md", "Case 3.md", "Dir One/Case 8.md",
                                          "\xc3\x9c" "ber/alpha 6.md"};
  for (size_t i = 1; i < steps.size(); ++i) {
    const TestVault& mover = i % 2 ? a : b;
    fs::create_directories((mover.dir.path / steps[i]).parent_path());
    fs::rename(mover.dir.path / steps[i - 1], mover.dir.path / steps[i]);
    once(mover);
    once(i % 2 ? b : a);
  }
  // c, offline all along, makes its own note at that path.
  c.put("\xc3\x9c" "ber/alpha 6.md", "# alpha 6\n\nthe offline note\n");
  once(c);
  for (int round = 0; round < 2; ++round)
    for (const TestVault* v : {&a, &b, &c}) once(*v);
  expect_agreed({&a, &b, &c}, {"the moved note", "the offline note"});
}

// A device kept a note that another deleted, having edited it meanwhile, while a second file
// came to that path from elsewhere by a move (here the device that deleted the note made it,
// and moved it there). The move's version was merged into the kept note against its own
// content, which keeps the kept note's text, and recorded as agreed: the next push replaced the
// moved file's text with the kept note's on every device. Two files at one path keep both.
TEST_F(SyncSoakFound, AFileMovedOntoANoteKeptAfterItsDeleteKeepsBoth) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"p.md", "# p\n\nfirst\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &c});
  a.put("p.md", a.get("p.md") + "kept on the laptop\n");
  fs::remove(c.dir.path / "p.md");
  once(c);
  c.put("q.md", "# q\n\nmade on the phone\n");
  once(c);
  fs::rename(c.dir.path / "q.md", c.dir.path / "p.md");
  once(c);
  once(a);
  for (int round = 0; round < 2; ++round)
    for (const TestVault* v : {&c, &a}) once(*v);
  expect_agreed({&a, &c}, {"kept on the laptop", "made on the phone"});
}

// A device moved a note and rewrote it (a move with an edit, or a note deleted while another of
// its name was made elsewhere, which the push pairs as one); the other device could not apply
// that (its content came damaged, set aside) and pushed its own edit of the note at the old path.
// That edit arrives where the first device has since made another file: the incoming version
// takes a free name beside it, but it was made without the rewrite, which no other device holds.
// Written over the rewritten note, the rewrite was in no file on any device.
TEST_F(SyncSoakFound, AnEditMadeWithoutAMoveArrivingWhereAFileWasMadeKeepsAllThree) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"d1/Über 2.md", "# U\n\nfirst\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &c});
  fs::create_directories(c.dir.path / "e");
  fs::rename(c.dir.path / "d1/Über 2.md", c.dir.path / "e/Über 2.md");
  c.put("e/Über 2.md", "# U\n\nrewritten on the phone\n");
  once(c);

  a.put("d1/Über 2.md", "# U\n\nfirst\nfrom the laptop\n");
  ASSERT_TRUE(once_with_damaged_content(a));

  c.put("d1/Über 2.md", "# another\n\nmade again on the phone\n");
  once(c);
  EXPECT_NE(everything(c).find("rewritten on the phone"), std::string::npos) << everything(c);
  for (int round = 0; round < 2; ++round)
    for (const TestVault* v : {&a, &c}) once(*v);
  expect_agreed({&a, &c}, {"rewritten on the phone", "from the laptop", "made again on the phone"});
}

// A note moved elsewhere arrives where this device holds another file, while its own copy here
// is gone (deleted and not yet pushed, or moved by a run stopped before it recorded the move): the
// incoming copy takes a free name. Its record stayed under the old path, where the other device
// had made a new note at once: that note's record took the place of the moved note's, and the
// moved note was never moved for the other devices, nor deleted. The trees never agreed.
TEST_F(SyncSoakFound, ANoteKeptBesideStaysTrackedWhenItsOldPathIsFilledAgain) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"a/n.md", "# n\n\nfirst\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &c});
  fs::remove(c.dir.path / "a/n.md");
  c.put("b/n.md", "# other\n\nmade on the phone\n");
  fs::create_directories(a.dir.path / "b");
  fs::rename(a.dir.path / "a/n.md", a.dir.path / "b/n.md");
  once(a);
  a.put("a/n.md", "# n again\n\nmade again on the laptop\n");
  once(a);
  once(c);
  for (int round = 0; round < 3; ++round)
    for (const TestVault* v : {&a, &c}) once(*v);
  expect_agreed({&a, &c}, {"first", "made on the phone", "made again on the laptop"});
}

// Two devices set the same property of a note at once: the merge keeps the newer value, whichever
// device applies it, and the other one's whole version is kept among its conflicts (it used to be
// in no file on any device).
TEST_F(SyncSoakFound, APropertyBothDevicesSetKeepsTheDroppedValueFindable) {
  struct Case {
    const char* path;
    bool pusher_newer;
  };
  const std::vector<Case> cases = {{"pusher newer.md", true}, {"puller newer.md", false}};
  auto value = [](const Case& c, const char* device) { return std::string("set on ") + device + " in " + c.path; };
  std::vector<std::pair<std::string, std::string>> notes;
  for (const auto& c : cases) notes.emplace_back(c.path, "---\nstatus: draft\n---\nbody\n");
  TestVault a(notes);
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &b});
  const auto now = fs::file_time_type::clock::now();
  for (const auto& c : cases) {
    a.put(c.path, "---\nstatus: " + value(c, "a") + "\n---\nbody\n");
    b.put(c.path, "---\nstatus: " + value(c, "b") + "\n---\nbody\n");
    fs::last_write_time(a.dir.path / c.path, now + std::chrono::seconds(c.pusher_newer ? 60 : -60));
    fs::last_write_time(b.dir.path / c.path, now);
  }
  once(a);
  once(b);
  once(a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(a.get(c.path).find(value(c, c.pusher_newer ? "a" : "b")), std::string::npos) << a.get(c.path);
    EXPECT_EQ(a.get(c.path), b.get(c.path));
    const std::string all = everything(a) + everything(b);
    for (const char* device : {"a", "b"})
      EXPECT_NE(all.find("status: " + value(c, device) + "\n"), std::string::npos) << device << " in\n" << all;
  }
}

// `sync stop` that finds the lease of a runner still starting: the runner used to remove the
// stop request after taking the lease (as it removes an old one), and then ran on for good. Many
// folders keep it starting (its watcher sets up) long enough for the stop to come in between.
TEST_F(SyncSoakFound, AStopAskedWhileTheRunnerStartsIsHonoured) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "note\n"}});
  for (int i = 0; i < 3000; ++i) fs::create_directories(v.dir.path / ("f" + std::to_string(i / 50)) / std::to_string(i));
  enrol(v, fake->url(), "laptop");
  TempDir io;
  norv::e2e::Background bg(v, {"sync", "start"}, sync_env(*fake), io.str());
  ASSERT_TRUE(eventually([&] { return fs::exists(v.dir.path / ".norv/sync/runner.json"); }));
  auto stop = run_in(v, {"sync", "stop"}, {});
  ASSERT_NE(stop.out.find("asked the runner (pid"), std::string::npos) << stop.out;
  EXPECT_EQ(bg.wait(std::chrono::seconds(60)), 0) << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
}

}  // namespace

// A device that never had a note gets it through its latest op, a move onto a path where that
// device had just made a file of its own. Merged against the note's version before the move,
// which the move carries unchanged, the file made here was kept and the note taken for it:
// pushed as the note's next version, it replaced the note's text on every device. The file made
// here now goes to a name beside it and syncs as a file of its own.
TEST_F(SyncSoakFound, AMovedNoteArrivingWhereAFileWasJustMadeKeepsBoth) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &c});
  const std::string note = "# x\n\nfrom laptop\n", made = "# y\n\nmade on phone\n";
  a.put("d/x.md", note);
  once(a);
  fs::rename(a.dir.path / "d/x.md", a.dir.path / "y.md");
  once(a);
  c.put("y.md", made);
  auto rc = once(c);
  EXPECT_NE(rc.out.find("y.md arrived from another device where a file was just made here"), std::string::npos)
      << rc.out;
  EXPECT_EQ(c.get("y.md"), note);
  once(a);
  once(c);
  const auto t = tree(a);
  EXPECT_EQ(tree(c), t) << dump(tree(c));
  EXPECT_EQ(t.at("y.md"), note) << dump(t);
  size_t copies = 0;
  for (const auto& [path, text] : t)
    if (path.rfind("y.conflict-", 0) == 0 && text == made) ++copies;
  EXPECT_EQ(copies, 1u) << dump(t);
  EXPECT_FALSE(t.count("d/x.md")) << dump(t);
}

// Two devices make a file at one path at nearly the same time. The second to sync merged the
// incoming file into its own against nothing, which may keep either side, and recorded the
// incoming version as the agreed one: its next push then read the other side's line as deleted
// and dropped it on every device. Both files are kept now, the one made here beside.
TEST_F(SyncSoakFound, TwoFilesMadeAtOnePathOnTwoDevicesKeepBoth) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &c});
  const std::string mine = "# case 5\n\nL from laptop\n", theirs = "# case 5\n\nL from phone\n";
  a.put("d/case 5.md", mine);
  once(a);
  c.put("d/case 5.md", theirs);
  auto rc = once(c);
  EXPECT_NE(rc.out.find("where a file was just made here"), std::string::npos) << rc.out;
  // Someone edits the note on the phone afterwards, as the soak's devices do.
  c.put("d/case 5.md", c.get("d/case 5.md") + "L later\n");
  once(c);
  once(a);
  once(c);
  expect_agreed({&a, &c}, {"L from laptop", "L from phone", "L later"});
}

// A change whose content came damaged is set aside "until the next connection", and the pull
// resumes after it. A run that ended before trying it again (a one-cycle run, a stop, a kill)
// lost it: the file stayed at its earlier version on this device for good. The next run now
// tries it again.
TEST_F(SyncSoakFound, AChangeSetAsideIsTriedAgainByTheNextRun) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "first\n"}});
  TestVault c(std::vector<std::pair<std::string, std::string>>{});
  start({&a, &c});
  a.put("n.md", "second\n");
  once(a);
  ASSERT_TRUE(once_with_damaged_content(c));
  ASSERT_EQ(c.get("n.md"), "first\n");
  auto again = once(c);
  EXPECT_NE(again.out.find("Updated n.md"), std::string::npos) << again.out;
  EXPECT_EQ(c.get("n.md"), "second\n");
  // Applied, it is not tried a third time.
  auto third = once(c);
  EXPECT_EQ(third.out.find("n.md"), std::string::npos) << third.out;
  EXPECT_EQ(c.get("n.md"), "second\n");
}
