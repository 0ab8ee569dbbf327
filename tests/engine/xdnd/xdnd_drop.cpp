// A drag source as another program on the desktop would be: it drags one uri onto a window
// with the X drag-and-drop protocol (XdndEnter, two XdndPositions, then XdndDrop or XdndLeave)
// and answers the target's requests for the data as text/uri-list. Built for the engine tests.
//
//   xdnd_drop <window id> <x> <y> <uri> [drop|leave]
//
// x and y are relative to the window. Prints what the target answered and exits 0 when the
// protocol ran to its end (the drop finished, or the leave was sent); 1 on a timeout or error.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Atoms {
  Atom aware, enter, position, status, drop, finished, leave, selection, copy, uri_list, targets;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)),
        targets(XInternAtom(d, "TARGETS", False)) {}
};

struct Source {
  Display* display;
  Window window;
  Window target;
  Atoms atoms;
  std::string data;  // the uri list
  int requests = 0;

  void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(window);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == atoms.selection && request.target == atoms.uri_list) {
      XChangeProperty(display, request.requestor, property, atoms.uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
      reply.xselection.property = property;
      ++requests;
    } else if (request.selection == atoms.selection && request.target == atoms.targets) {
      const Atom offered[] = {atoms.targets, atoms.uri_list};
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      reply.xselection.property = property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  }

  // Handles events until a client message of `type` arrives (or, for None, until the target
  // has asked for the data); answers data requests meanwhile.
  bool wait_for(Atom type, XClientMessageEvent& out, Clock::time_point deadline) {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
          answer(event.xselectionrequest);
          if (type == None && requests > 0) return true;
        } else if (event.type == ClientMessage && event.xclient.message_type == type) {
          out = event.xclient;
          return true;
        }
      }
      if (type == None && requests > 0) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <window id> <x> <y> <uri> [drop|leave]\n", argv[0]);
    return 2;
  }
  const bool leave = argc > 5 && std::strcmp(argv[5], "leave") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  Source source{display, XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0),
                static_cast<Window>(std::strtoul(argv[1], nullptr, 0)), Atoms(display),
                std::string(argv[4]) + "\r\n"};
  const auto deadline = Clock::now() + std::chrono::seconds(20);

  // The protocol version is the lower of the target's and ours (5).
  long version = 5;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(display, source.target, source.atoms.aware, 0, 1, False, XA_ATOM, &type,
                         &format, &count, &after, &value) != Success ||
      value == nullptr || count == 0) {
    std::fprintf(stderr, "the window takes no drops (no XdndAware)\n");
    return 1;
  }
  version = std::min(version, static_cast<long>(*reinterpret_cast<Atom*>(value)));
  XFree(value);

  XSetSelectionOwner(display, source.atoms.selection, source.window, CurrentTime);
  int root_x = 0;
  int root_y = 0;
  Window child = None;
  XTranslateCoordinates(display, source.target, root, std::atoi(argv[2]), std::atoi(argv[3]),
                        &root_x, &root_y, &child);

  source.send(source.atoms.enter, version << 24, static_cast<long>(source.atoms.uri_list), 0, 0);
  XClientMessageEvent status{};
  for (int step = 0; step < 2; ++step) {
    const long x = root_x + step * 5;
    const long y = root_y + step * 5;
    source.send(source.atoms.position, 0, (x << 16) | y, CurrentTime,
                static_cast<long>(source.atoms.copy));
    if (!source.wait_for(source.atoms.status, status, deadline)) {
      std::fprintf(stderr, "no XdndStatus\n");
      return 1;
    }
  }
  const bool accepted = (status.data.l[1] & 1) != 0;
  std::printf("status accepted=%d\n", accepted ? 1 : 0);
  if (leave) {
    // Leave only once the target knows what is being dragged, so that it saw the drag enter.
    XClientMessageEvent none{};
    if (!source.wait_for(None, none, deadline)) {
      std::fprintf(stderr, "the target never asked for the data\n");
      return 1;
    }
    source.send(source.atoms.leave, 0, 0, 0, 0);
    std::printf("left requests=%d\n", source.requests);
    XCloseDisplay(display);
    return 0;
  }
  if (!accepted) return 1;
  source.send(source.atoms.drop, 0, CurrentTime, 0, 0);
  XClientMessageEvent finished{};
  if (!source.wait_for(source.atoms.finished, finished, deadline)) {
    std::fprintf(stderr, "no XdndFinished\n");
    return 1;
  }
  std::printf("finished accepted=%d requests=%d\n", (finished.data.l[1] & 1) != 0 ? 1 : 0,
              source.requests);
  XCloseDisplay(display);
  return 0;
}
