# Sourced by scripts/test and scripts/run: installs the Debian packages the build, the tests
# and the shell need, and does nothing when they are already there.

OVU_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libpng-dev libicu-dev
  nlohmann-json3-dev rapidjson-dev libgtest-dev libgmock-dev libbenchmark-dev
  # The engine tests press keys and click through the X test extension.
  libxtst-dev
  # callgrind.h lets the round-trip benchmark count instructions of a burst of calls only.
  valgrind
)
# A display for the engine tests and for running without a desktop.
OVU_DISPLAY_PACKAGES=(xvfb xauth openbox x11-utils)
OVU_RUN_PACKAGES=(python3 imagemagick xdotool)
# scripts/webdriver and the end-to-end test: WebKitGTK's WebDriver server and a client for it.
OVU_WEBDRIVER_PACKAGES=(webkit2gtk-driver python3-selenium)
# Checks of the executable's identity outside itself: the Windows resources (compiled with the
# MinGW resource compiler, read back with pefile), the desktop entry and the AppStream metainfo.
# Chromium runs the windows profile's page side in the engine family WebView2 belongs to, with
# pages served over https on a certificate openssl makes.
OVU_TEST_TOOL_PACKAGES=(binutils-mingw-w64-x86-64 python3-pefile desktop-file-utils appstream
  chromium openssl)
# scripts/test --windows: the MinGW-w64 cross compiler (posix threads) and resource compiler,
# GoogleTest's sources to build for the target, the host's compiler and libraries for the
# build-time tools, and Wine to run the tests; the installers' tools (scripts/package-windows:
# wixl and msitools for the MSI, makensis for the setup program).
OVU_WINDOWS_PACKAGES=(
  cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest
  nlohmann-json3-dev rapidjson-dev libicu-dev libpng-dev
  wine wine64 python3 python3-pefile
  wixl msitools nsis
)
# scripts/package: CPack's Debian generator takes the dependencies from dpkg-shlibdeps.
OVU_PACKAGE_PACKAGES=(dpkg-dev file)
# scripts/fuzz: clang with its libFuzzer runtime.
OVU_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Installs the missing ones with apt-get (announcing them first). Set OVU_NO_INSTALL=1 to manage
# packages yourself: the missing ones are then listed and nothing is installed.
ovu_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "${OVU_NO_INSTALL:-0}" = 1 ]; then
    echo "Missing Debian packages (OVU_NO_INSTALL=1, not installing): ${missing[*]}" >&2
    return 0
  fi
  echo "Installing Debian packages with apt-get: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
    "${missing[@]}" >/dev/null
}
