# The Debian package, made by `cpack -G DEB` from the install rules (scripts/package-deb.sh).
# Depends comes from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The capture helper talks to a PulseAudio server; on current desktops PipeWire provides it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
# parec records for --input stdin and capture commands; pactl shows which monitor is default.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio-utils")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stream this computer's sound to the Velmora phone app")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "PC Velmora Sender captures what the computer plays and streams it live, as
raw 32-bit float PCM over WebSocket, to the Velmora app on phones in the
same local network. Its window shows a pairing QR code to scan; it can also
run as a background service with a status page in the browser, and stream a
test tone or the output of another recording program instead.

velmora-listen plays such a stream on another computer, on its output device
or into a WAV file.")
include(CPack)
