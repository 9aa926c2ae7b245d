#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora {

// A QR code's modules, row by row from the top, each row left to right; true is dark.
struct QrMatrix {
    int width = 0;
    std::vector<bool> modules;

    bool dark(int column, int row) const {
        return modules[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(column)];
    }
};

// Level M, smallest version, mode segmentation that gives the shortest bit stream,
// mask by the standard's penalty rules. Fails with "data too long" when nothing holds it.
Result<QrMatrix> encode_qr_matrix(std::string_view text);

// The one-line SVG document of the status page and /qr.svg. Fails with
// "failed to build QR code" with the encoder's error as cause.
Result<std::string> render_qr_svg(std::string_view text);

}  // namespace velmora
