/*
 * Owns one GLFW window with an OpenGL 3.2 core context and a Dear ImGui context with its GLFW and
 * OpenGL3 backends. open constructs the object and runs start, which brings these up in order and
 * sets a flag after each part succeeds. The destructor tears down only the flagged parts, in
 * reverse order, so a failed start is undone just by dropping the object. GLFW errors reach
 * last_error_ through a thread-local pointer, so failures carry GLFW's own text; each frame runs
 * begin_frame, the drawing, then end_frame, with wait_for_events between frames.
 */
#include "gui/toolkit_window.hpp"

#include <imgui.h>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "gui/icon.hpp"
#include "gui/theme.hpp"
#include "platform/window_system_setup.hpp"

namespace velmora::gui {
namespace {

// GLFW's error callback carries no user data; this points at the open window's error text.
thread_local std::string* glfw_error_sink = nullptr;

// Keeps only the latest description, and ignores errors that arrive while no window has set the
// sink.
void record_glfw_error(int /*code*/, const char* description) {
    if (glfw_error_sink != nullptr && description != nullptr) {
        *glfw_error_sink = description;
    }
}

// The views point into the decoded buffers, which stay alive until glfwSetWindowIcon returns;
// GLFWimage takes a non-const pointer, hence the const_cast. If no image decodes, no icon is set
// here.
void set_icon(GLFWwindow* window) {
    const auto images = window_icon_images();
    if (images.empty()) {
        return;
    }
    std::vector<GLFWimage> views;
    views.reserve(images.size());
    for (const auto& image : images) {
        views.push_back(GLFWimage{image.width, image.height, const_cast<unsigned char*>(image.pixels.data())});
    }
    glfwSetWindowIcon(window, static_cast<int>(views.size()), views.data());
}

}  // namespace

ToolkitWindow::ToolkitWindow(Passkey, FontSet fonts) : fonts_(std::move(fonts)) {}

Result<std::unique_ptr<ToolkitWindow>> ToolkitWindow::open(const WindowOptions& options, FontSet fonts) {
    // Passkey is private, so only members can construct the object. It lives on the heap before
    // start runs, so last_error_ keeps a fixed address for the error sink even when the pointer is
    // moved.
    auto window = std::make_unique<ToolkitWindow>(Passkey{}, std::move(fonts));
    if (auto started = window->start(options); !started) {
        // Returning drops the window, and its destructor undoes whatever start had finished.
        return std::move(started).error();
    }
    return window;
}

// Prefers the text GLFW reported and falls back to the fixed message when none was recorded.
Error ToolkitWindow::toolkit_error(const char* fallback) const {
    return Error(last_error_.empty() ? std::string(fallback) : last_error_);
}

Result<void> ToolkitWindow::start(const WindowOptions& options) {
    // The sink and the callback are set before glfwInit, so its own failures are captured as well.
    glfw_error_sink = &last_error_;
    glfwSetErrorCallback(record_glfw_error);
    prepare_window_system();
    if (glfwInit() != GLFW_TRUE) {
        return toolkit_error("failed to initialise the window system");
    }
    glfw_ready_ = true;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, APP_NAME);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, APP_NAME);
    window_ = glfwCreateWindow(options.width, options.height, APP_NAME, nullptr, nullptr);
    if (window_ == nullptr) {
        return toolkit_error("failed to create the window");
    }
    glfwSetWindowSizeLimits(window_, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    set_icon(window_);
    glfwMakeContextCurrent(window_);
    // Ties buffer swaps to the display's refresh.
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imgui_context_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is saved between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    apply_theme();

    platform_backend_ = ImGui_ImplGlfw_InitForOpenGL(window_, true);
    if (!platform_backend_) {
        return toolkit_error("failed to attach the toolkit to the window");
    }
    // GLSL 150 is the shading language that matches the 3.2 core context requested above.
    renderer_backend_ = ImGui_ImplOpenGL3_Init("#version 150");
    if (!renderer_backend_) {
        return toolkit_error("failed to initialise the OpenGL renderer");
    }
    // The first build of the atlas; begin_frame rebuilds it whenever new text needs more glyphs.
    fonts_.build(*io.Fonts);
    return {};
}

// The reverse of start, with each step guarded by its flag. The callback and sink are cleared
// last, so nothing writes into last_error_ once the object is gone.
ToolkitWindow::~ToolkitWindow() {
    if (renderer_backend_) {
        ImGui_ImplOpenGL3_Shutdown();
    }
    if (platform_backend_) {
        ImGui_ImplGlfw_Shutdown();
    }
    if (imgui_context_) {
        ImGui::DestroyContext();
    }
    if (window_ != nullptr) {
        glfwDestroyWindow(window_);
    }
    if (glfw_ready_) {
        glfwTerminate();
    }
    glfwSetErrorCallback(nullptr);
    glfw_error_sink = nullptr;
}

void ToolkitWindow::show() { glfwShowWindow(window_); }

bool ToolkitWindow::close_requested() const { return glfwWindowShouldClose(window_) == GLFW_TRUE; }

void ToolkitWindow::request_close() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

void ToolkitWindow::wait_for_events(std::optional<double> timeout_seconds) {
    if (timeout_seconds) {
        glfwWaitEventsTimeout(*timeout_seconds);
    } else {
        glfwWaitEvents();
    }
}

void ToolkitWindow::begin_frame() {
    if (fonts_.needs_rebuild()) {
        fonts_.build(*ImGui::GetIO().Fonts);
        // Before the first frame the renderer has not made its texture yet and will make it
        // from the rebuilt atlas by itself.
        if (drew_frame_) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    drew_frame_ = true;
}

void ToolkitWindow::end_frame() {
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    // The viewport uses framebuffer pixels, which can differ from the window size on scaled
    // displays.
    glViewport(0, 0, width, height);
    // The clear paints the window's background; the toolkit's own window draws none, which
    // spares a software renderer one shaded pass over every pixel per frame.
    const ImVec4 background = ImGui::ColorConvertU32ToFloat4(COLOUR_BACKGROUND);
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
}

}  // namespace velmora::gui
