// The faults the stand-in sync service can be told to fire: the state they arm, and the one
// list of their names that the fault command, the usage text and the sync soak read.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <string_view>

namespace norv::fakes::sync {

// Faults armed for the next occasion; each fires once, except storage_full.
struct Faults {
  int close_after_frames = -1;  // the connection drops after this many more frames
  bool close_mid_blob = false, bad_text = false, unannounced_binary = false, wrong_bytes = false;
  bool no_ready = false, fatal_err = false, dup_ops = false, reorder_ops = false;
  bool storage_full = false;
  bool corrupt_stored = false;  // the next blob uploaded over the link is kept with a flipped byte
  bool withhold_blobs = false;  // the next want is left unanswered: its content never comes
  bool no_ops_end = false;      // the backlog after the next ready never ends
  bool no_answer = false;       // the next new commit is kept but never answered
  std::deque<std::string> refuse;  // codes for the next commits, in order
};

// What follows a fault's name.
enum class FaultValue {
  None,   // nothing: it sets its flag
  Count,  // the frames still sent before the connection drops (close_after_frames)
  Code,   // a refusal code queued for the next commit (refuse)
};

struct FaultName {
  std::string_view name;
  FaultValue value = FaultValue::None;
  bool Faults::*flag = nullptr;  // what a fault without a value sets
  // The sync comes through it with every vault whole, so the soak may fire it. The soak draws
  // from these in this order, which keeps a seed replaying the same faults.
  bool soak = false;
};

inline constexpr std::array<FaultName, 15> kFaultNames = {{
    {"close-after-frames", FaultValue::Count, nullptr, true},
    {"close-mid-blob", FaultValue::None, &Faults::close_mid_blob, true},
    {"bad-text", FaultValue::None, &Faults::bad_text},
    {"unannounced-binary", FaultValue::None, &Faults::unannounced_binary},
    {"wrong-bytes", FaultValue::None, &Faults::wrong_bytes, true},
    {"no-ready", FaultValue::None, &Faults::no_ready},
    {"no-ops-end", FaultValue::None, &Faults::no_ops_end},
    {"no-answer", FaultValue::None, &Faults::no_answer},
    {"fatal-err", FaultValue::None, &Faults::fatal_err},
    {"storage-full", FaultValue::None, &Faults::storage_full},
    {"withhold-blobs", FaultValue::None, &Faults::withhold_blobs},
    {"dup-ops", FaultValue::None, &Faults::dup_ops, true},
    {"reorder-ops", FaultValue::None, &Faults::reorder_ops, true},
    {"refuse", FaultValue::Code, nullptr, true},
    {"corrupt-stored", FaultValue::None, &Faults::corrupt_stored, true},
}};

// Each name once, each flag named once, and a flag for exactly the faults without a value;
// the one count and the one code are the fields the fault command fills for them.
constexpr bool fault_names_well_formed() {
  int counts = 0, codes = 0;
  for (size_t i = 0; i < kFaultNames.size(); ++i) {
    const FaultName& f = kFaultNames[i];
    counts += f.value == FaultValue::Count;
    codes += f.value == FaultValue::Code;
    if ((f.value == FaultValue::None) != (f.flag != nullptr)) return false;
    for (size_t j = i + 1; j < kFaultNames.size(); ++j)
      if (f.name == kFaultNames[j].name || (f.flag && f.flag == kFaultNames[j].flag)) return false;
  }
  return counts == 1 && codes == 1;
}
static_assert(fault_names_well_formed());

}  // namespace norv::fakes::sync
