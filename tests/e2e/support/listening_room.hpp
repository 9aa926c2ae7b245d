#pragma once

// A room with two listeners in it, on the test audio server: one stereo null sink and two mono
// sinks on it, one on its left channel and one on its right. What a listener plays into its
// side's sink comes out on that channel only, so one recording of the room's monitor hears
// both listeners on one clock. The sinks go with the object.

#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace velmora::test {

// A module of the audio server, loaded with pactl for as long as the object lives.
class LoadedModule {
public:
    explicit LoadedModule(std::vector<std::string> name_and_arguments);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

private:
    std::string index_;
};

class ListeningRoom {
public:
    explicit ListeningRoom(const std::string& name);

    std::string monitor() const { return name_ + ".monitor"; }
    std::string left_sink() const { return name_ + "_left"; }
    std::string right_sink() const { return name_ + "_right"; }

private:
    std::string name_;
    LoadedModule room_;
    LoadedModule left_;
    LoadedModule right_;
};

// Moves what `program` plays to `sink` once its stream shows up (within a generous bound);
// false when it does not, or the program ends first. velmora-listen opens the output device
// it finds first, as on a desktop; the test then puts its stream where it wants it, as a
// person would in the sound settings.
bool move_playback_of(ChildProcess& program, const std::string& sink);

// The server's sinks and what plays into each, as pactl lists them, for a failure's message.
std::string playback_routes();

}  // namespace velmora::test
