// The table of the bridge's commands, and how a name finds its entry: one test of the
// name's length, then whole-name comparisons with the commands of that length only, with
// no allocation and no hashing.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "lib/command_context.h"
#include "platform/webshell/command_call.h"

namespace halvoren::lib {

// Reads the call's arguments, runs the command and answers the call once.
using CommandArm = void (*)(const CommandContext& context, platform::webshell::CommandCall& call);

struct CommandEntry {
    std::string_view name;
    CommandArm arm;
};

// Entries ordered by name length; within one length, in the order they are tested.
template <std::size_t Count>
class CommandTable {
  public:
    static constexpr std::size_t longest_name = 18;

    consteval explicit CommandTable(std::array<CommandEntry, Count> entries) : entries_(entries) {
        std::size_t next = 0;
        for (std::size_t length = 0; length <= longest_name + 1; ++length) {
            first_[length] = next;
            while (next < Count && entries_[next].name.size() == length) {
                ++next;
            }
        }
        if (next != Count) {
            throw "command names must be ordered by length and at most longest_name long";
        }
    }

    // The entry whose name is exactly name, byte for byte; nothing for any other name.
    constexpr const CommandEntry* match(std::string_view name) const {
        if (name.size() > longest_name) {
            return nullptr;
        }
        for (std::size_t i = first_[name.size()]; i < first_[name.size() + 1]; ++i) {
            if (entries_[i].name == name) {
                return &entries_[i];
            }
        }
        return nullptr;
    }

    constexpr std::span<const CommandEntry> entries() const { return entries_; }

  private:
    std::array<CommandEntry, Count> entries_;
    // The commands of length n are entries_[first_[n]] up to entries_[first_[n + 1]].
    std::array<std::size_t, longest_name + 2> first_{};
};

// The thirteen commands of the bridge.
const CommandEntry* match_command(std::string_view name);
std::span<const CommandEntry> commands();

}  // namespace halvoren::lib
