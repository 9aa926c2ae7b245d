#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "gui/font_set.hpp"

struct GLFWwindow;

namespace velmora::gui {

struct WindowOptions {
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    float heading_size = 0.0f;
};

// One native window with an OpenGL context and a toolkit context on it, for the calling
// (main) thread. It is created hidden; `show` maps it once its content can be drawn.
// Errors carry the toolkit's own text, e.g. "X11: The DISPLAY environment variable is missing".
class ToolkitWindow {
public:
    static Result<std::unique_ptr<ToolkitWindow>> open(const WindowOptions& options, FontSet fonts);

    ToolkitWindow(const ToolkitWindow&) = delete;
    ToolkitWindow& operator=(const ToolkitWindow&) = delete;
    ~ToolkitWindow();

    void show();
    bool close_requested() const;
    void request_close();

    // Sleeps until input arrives, or at most `timeout_seconds` when given.
    void wait_for_events(std::optional<double> timeout_seconds);

    FontSet& fonts() { return fonts_; }

    // Grows the font atlas if the frame's texts need it, then starts a toolkit frame.
    void begin_frame();
    void end_frame();

private:
    struct Passkey {};

public:
    ToolkitWindow(Passkey, FontSet fonts);

private:
    Result<void> start(const WindowOptions& options);
    Error toolkit_error(const char* fallback) const;

    // GLFW reports errors through a plain callback; it lands here while this window lives.
    std::string last_error_;
    FontSet fonts_;
    bool glfw_ready_ = false;
    GLFWwindow* window_ = nullptr;
    bool imgui_context_ = false;
    bool platform_backend_ = false;
    bool renderer_backend_ = false;
    bool drew_frame_ = false;
};

}  // namespace velmora::gui
