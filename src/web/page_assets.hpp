#pragma once

#include <string_view>

namespace velmora {

// The service's two pages, kept as files of their own under assets/web and compiled into the
// program at build time.

// The status page with seven "{}" slots: QR SVG, capture paragraph, tone paragraph, form
// target, button label, pairing URL, error block.
std::string_view status_page_template();

// The browser player: one self-contained page (inline style and script, nothing fetched from
// elsewhere). The audio thread (an AudioWorklet whose code is the text of the "worklet" script
// element, loaded from a Blob so the page stays one file) keeps a ring of 48 kHz frames,
// resamples them to the context's rate on the way out, plays silence while the ring is below
// the target delay, and drops the oldest audio when the ring grows far past it. The main
// thread owns the WebSocket, checks the format message, reconnects with back-off and shows
// the figures.
std::string_view listen_page_html();

}  // namespace velmora
