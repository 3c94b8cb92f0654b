/*
 * Turns command arguments such as Headstage1/ai1-64 into a ChannelSelection: one acquisition kind
 * and, per module, its channel names in the order given. ParseChannelSelection cuts an argument at
 * its slash, has the module name matched to a kind, then splits the list at commas and expands the
 * items into single names. The first argument fixes the kind that the later ones must share. An
 * entry with no channel names stands for the whole module, a meaning the device side relies on
 * when it opens channels. Whatever does not fit is refused with InvalidArgument quoting the text
 * given.
 */
#include "tavro/channel_names.h"

#include <algorithm>
#include <set>

#include "tavro/error.h"

namespace tavro {
namespace {

// Headstage slots are numbered 1 to 10.
constexpr unsigned kHeadstageSlots = 10;

// Larger than any module's channel count (a microcontroller headstage has 640), small enough that
// a typing slip such as ai1-100000 cannot make a list of a hundred thousand names.
constexpr unsigned kLargestChannelNumber = 9999;

// A text shorter than the prefix compares unequal, so it needs no length check of its own.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads the decimal digits of `text` from `position` on; false when there are none. A number
// above kLargestChannelNumber reads as kLargestChannelNumber + 1.
bool ReadNumber(const std::string& text, std::size_t& position, unsigned& number) {
  std::size_t start = position;
  number = 0;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    // Capping at each digit keeps the product far from overflow however long the input is:
    // "100000" goes 1, 10, 100, 1000, 10000 and then stays at 10000, which the caller refuses as
    // above 9999.
    number = std::min(number * 10 + static_cast<unsigned>(text[position] - '0'), kLargestChannelNumber + 1);
    ++position;
  }
  return position > start;
}

// One list item, "ai5", "ai9-12" or "ai9-ai12", appended to `channels` as canonical names.
void ParseItem(const std::string& argument, const std::string& item, const std::string& prefix,
               std::vector<std::string>& channels) {
  // Builds the exception and leaves the throw to the caller, so the control flow stays visible at
  // each check.
  auto bad = [&](const std::string& why) {
    return InvalidArgument("bad channel list '" + argument + "': '" + item + "' " + why);
  };
  if (!StartsWith(item, prefix)) throw bad("should start with '" + prefix + "'");
  std::size_t position = prefix.size();
  unsigned first = 0;
  if (!ReadNumber(item, position, first)) throw bad("needs a channel number after '" + prefix + "'");
  // A single channel is a range of one, so the checks and the loop below serve both forms.
  unsigned last = first;
  if (position < item.size()) {
    if (item[position] != '-') throw bad("is not a channel name or range");
    ++position;
    // The prefix is optional after the dash. For "ai9-ai12", first is 9, the dash is at position
    // 3, and the second "ai" is skipped before 12 is read.
    if (StartsWith(item.substr(position), prefix)) position += prefix.size();
    // Digits must run to the end of the item, which refuses "ai1-4x" and "ai1-4-6".
    if (!ReadNumber(item, position, last) || position != item.size())
      throw bad("is not a range such as " + prefix + "1-4");
  }
  // After these three checks 1 <= first <= last <= 9999 holds. A zero or capped number on either
  // side is caught by one of them: "ai5-0" runs backwards, and "ai10000" has last equal to first,
  // so it is above the limit.
  if (first == 0) throw bad("numbers channels from 1");
  if (last > kLargestChannelNumber) throw bad("has a channel number above 9999");
  if (last < first) throw bad("is a range that runs backwards");
  // Names are rebuilt from the numbers, so "ai05" becomes "ai5" and the duplicate check cannot be
  // passed by a different spelling.
  for (unsigned n = first; n <= last; ++n) channels.push_back(prefix + std::to_string(n));
}

// Returns at least one part and keeps empty ones: "ai1,,ai2" gives an empty middle part and "ai1,"
// an empty last one, which the caller refuses.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// "Headstage1" to "Headstage10", exactly: digits only, no leading zero.
bool IsHeadstageName(const std::string& module) {
  if (!StartsWith(module, "Headstage")) return false;
  // Nine is the length of "Headstage", so this is where the slot number starts.
  std::size_t position = 9;
  unsigned slot = 0;
  // Reading module[9] is in bounds because ReadNumber has already found a digit there. The test
  // for '0' refuses both "Headstage0" and "Headstage01".
  if (!ReadNumber(module, position, slot) || position != module.size() || module[9] == '0') return false;
  return slot >= 1 && slot <= kHeadstageSlots;
}

// A module name is taken only whole: anything else is refused, naming what was given and what
// there is.
AcquisitionKind KindOfModule(const std::string& argument, const std::string& module) {
  if (IsHeadstageName(module)) return AcquisitionKind::Headstage;
  if (module == "PanelAnalogInput") return AcquisitionKind::PanelAnalogInput;
  if (module == "PanelDigitalIO") return AcquisitionKind::PanelDigitalIO;
  throw InvalidArgument("bad channel argument '" + argument + "': unknown module '" + module +
                        "' (the modules acquired are Headstage1 to Headstage10, PanelAnalogInput and PanelDigitalIO)");
}

// The words for a kind in the refusal of mixed kinds. The return after the switch covers a value
// outside the enumeration.
const char* KindName(AcquisitionKind kind) {
  switch (kind) {
    case AcquisitionKind::Headstage: return "headstage";
    case AcquisitionKind::PanelAnalogInput: return "front-panel analog input";
    case AcquisitionKind::PanelDigitalIO: return "front-panel digital";
  }
  return "";
}

}  // namespace

// The joined form serves as the key for finding duplicates here, and as the channel's name in the
// texts of a device acquisition.
std::string QualifiedChannelName(const std::string& module, const std::string& channel) {
  return module + "/" + channel;
}

ChannelSelection ParseChannelSelection(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw InvalidArgument("no channels given: name at least one, such as Headstage1/ai1-64");
  ChannelSelection selection;
  std::set<std::string> seen;
  for (const std::string& argument : arguments) {
    std::size_t slash = argument.find('/');
    // Without a slash, find gives npos and substr takes the whole argument as the module name.
    std::string module = argument.substr(0, slash);
    std::string list = slash == std::string::npos ? std::string() : argument.substr(slash + 1);
    if (module.empty()) throw InvalidArgument("bad channel argument '" + argument + "': no module name before '/'");
    if (slash != std::string::npos && list.empty())
      throw InvalidArgument("bad channel argument '" + argument + "': no channels after '/'");
    AcquisitionKind kind = KindOfModule(argument, module);
    // No module stored yet means this is the first argument, so selection.kind has no meaning
    // before this point.
    if (selection.modules.empty()) {
      selection.kind = kind;
    } else if (kind != selection.kind) {
      throw InvalidArgument(std::string(KindName(kind)) + " channels ('" + argument + "') cannot be acquired together with " +
                            KindName(selection.kind) + " channels: one acquisition holds one kind");
    }

    // Points into selection.modules and is used only within this pass of the loop: a push_back for
    // a later module may move the entries.
    ModuleChannels* entry = nullptr;
    for (ModuleChannels& existing : selection.modules) {
      if (existing.module == module) entry = &existing;
    }
    // An existing entry without channels was taken whole. Naming channels after that, or asking
    // for the whole module after naming some, is refused, so an empty list keeps its one meaning.
    if (entry == nullptr) {
      selection.modules.push_back({module, {}});
      entry = &selection.modules.back();
    } else if (entry->channels.empty() || list.empty()) {
      throw InvalidArgument("bad channel argument '" + argument + "': " + module + " is already taken whole");
    }

    if (kind == AcquisitionKind::PanelAnalogInput) {
      // The 32 inputs travel as one stream and are recorded together.
      if (!list.empty() && list != "ai1-ai32" && list != "ai1-32")
        throw InvalidArgument("bad channel argument '" + argument +
                              "': the 32 front-panel analog inputs are acquired together, as PanelAnalogInput/ai1-ai32");
      if (!entry->channels.empty()) throw InvalidArgument("channel " + argument + " is given twice");
      // The entry gets one name for all 32 inputs, even when the bare module name was given, so a
      // repeat is seen by the check above.
      entry->channels.push_back("ai1-ai32");
      continue;
    }
    if (list.empty()) continue;  // the whole module, as the module lists its channels
    std::vector<std::string> names;
    const std::string prefix = kind == AcquisitionKind::PanelDigitalIO ? "port" : "ai";
    for (const std::string& item : Split(list, ',')) {
      if (item.empty()) throw InvalidArgument("bad channel list '" + argument + "': empty item");
      ParseItem(argument, item, prefix, names);
    }
    // The set spans all arguments, so "Headstage1/ai1-4" followed by "Headstage1/ai3" is refused
    // at ai3. Names are appended in the order given, not sorted.
    for (const std::string& name : names) {
      std::string qualified = QualifiedChannelName(module, name);
      if (!seen.insert(qualified).second) throw InvalidArgument("channel " + qualified + " is given twice");
      entry->channels.push_back(name);
    }
  }
  return selection;
}

}  // namespace tavro
