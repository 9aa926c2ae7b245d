/*
 * Builds the listening room from pactl modules. Each LoadedModule runs pactl load-module, keeps
 * the index pactl prints, and unloads that index on destruction. The room loads its stereo null
 * sink first and then the two remap sinks on it. Members are built in declaration order and
 * destroyed in reverse, so the remap sinks go before the master they sit on. The free functions
 * read pactl's listings to find and move a program's stream.
 */
#include "e2e/support/listening_room.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmora::test {

namespace {

using namespace std::chrono_literals;

// Runs pactl with `args` and returns its standard output, setting `status` to its exit code, or to
// -1 when it does not end within 10 s.
std::string output_of(const std::vector<std::string>& args, int& status) {
    ChildProcess pactl("pactl", args);
    std::string text = pactl.read_stdout_to_end(10s);
    status = pactl.wait_exit(10s).value_or(-1);
    return text;
}

std::vector<std::string> remap_on(const std::string& room, const std::string& sink, const char* channel) {
    return {"module-remap-sink", "sink_name=" + sink, "master=" + room,
            "channels=1",        "channel_map=mono",  std::string("master_channel_map=") + channel,
            "remix=no"};
}

}  // namespace

LoadedModule::LoadedModule(std::vector<std::string> name_and_arguments) {
    name_and_arguments.insert(name_and_arguments.begin(), "load-module");
    int status = 0;
    index_ = output_of(name_and_arguments, status);
    // Strips trailing newlines, so an output of "12\n" becomes the index "12" that the destructor
    // hands to unload-module.
    while (!index_.empty() && index_.back() == '\n') {
        index_.pop_back();
    }
    if (status != 0 || index_.empty()) {
        throw std::runtime_error("pactl could not load " + name_and_arguments[1]);
    }
}

LoadedModule::~LoadedModule() {
    int status = 0;
    output_of({"unload-module", index_}, status);
}

ListeningRoom::ListeningRoom(const std::string& name)
    : name_(name),
      room_({"module-null-sink", "sink_name=" + name, "rate=48000", "channels=2", "channel_map=front-left,front-right",
             "norewinds=1"}),
      left_(remap_on(name, name + "_left", "front-left")),
      right_(remap_on(name, name + "_right", "front-right")) {}

bool move_playback_of(ChildProcess& program, const std::string& sink) {
    const std::string owner = "application.process.id = \"" + std::to_string(program.pid()) + "\"";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls every 50 ms until the stream appears, the bound passes, or the program has exited.
    while (std::chrono::steady_clock::now() < deadline && !program.wait_exit(0ms)) {
        int status = 0;
        const std::string inputs = output_of({"list", "sink-inputs"}, status);
        const auto at = inputs.find(owner);
        // The stream's block starts at the last "Sink Input #" header before the owner line; 12 is
        // that header's length, so stoul reads the number right after it.
        const auto block = at == std::string::npos ? std::string::npos : inputs.rfind("Sink Input #", at);
        if (block != std::string::npos) {
            const std::string index = std::to_string(std::stoul(inputs.substr(block + 12)));
            output_of({"move-sink-input", index, sink}, status);
            return status == 0;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string playback_routes() {
    int status = 0;
    return output_of({"list", "short", "sinks"}, status) + output_of({"list", "short", "sink-inputs"}, status);
}

}  // namespace velmora::test
