#include "platform/PlatformLocale.h"
#include "platform/PlatformWindow.h"

#if defined(QV_HAVE_FLTK)
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#endif
#include <X11/Xlib.h>
#include <unistd.h>

#include <memory>

namespace qv::platform {

#if defined(QV_HAVE_FLTK)
namespace {

class FltkForm final : public ButtonForm {
public:
  explicit FltkForm(Fl_Output* output) : output_(output) {}
  void SetOutputText(std::string_view text) override {
    output_->value(AnsiToUtf8(text).c_str());
    output_->redraw();
    Fl::flush();
  }

private:
  Fl_Output* output_;
};

struct Loop {
  Fl_Window* window = nullptr;
  FltkForm* form = nullptr;
  const std::function<void(ButtonForm&)>* onClick = nullptr;
};

void OnWindow(Fl_Widget* widget, void*) {
  // A dialog-less window closes on Escape in this toolkit; the form does not.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  widget->hide();
}

void OnButton(Fl_Widget*, void* data) {
  Loop& loop = *static_cast<Loop*>(data);
  if (*loop.onClick) (*loop.onClick)(*loop.form);
}

void OnCloseSignal(int, void* data) {
  if (WaitForCloseSignal(0)) static_cast<Loop*>(data)->window->hide();
}

// The process id on the window, as window managers and the close request read it.
void MarkOwner(Fl_Window& window) {
  const long pid = static_cast<long>(getpid());
  const Atom netWmPid = XInternAtom(fl_display, "_NET_WM_PID", False);
  XChangeProperty(fl_display, fl_xid(&window), netWmPid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XFlush(fl_display);
}

// Why no display could be opened: none is named, or the one named does not answer.
std::string NoDisplayReason() {
  const char* name = XDisplayName(nullptr);
  if (!name || !*name) return "DISPLAY is not set";
  return "the display \"" + std::string(name) + "\" (DISPLAY) cannot be opened";
}

}  // namespace

bool RunButtonForm(const ButtonFormLayout& layout, const std::function<void(ButtonForm&)>& onClick, std::string& why) {
  // One connection, handed to the toolkit: opening and closing a probe first can make a server with
  // no other client reset, and refuse the next connection meanwhile.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    why = NoDisplayReason();
    return false;
  }
  fl_open_display(display);
  Fl::set_font(FL_FREE_FONT, layout.fontName.c_str());

  auto window = std::make_unique<Fl_Window>(layout.clientWidth, layout.clientHeight);
  window->copy_label(AnsiToUtf8(layout.caption).c_str());
  const std::string buttonCaption = AnsiToUtf8(layout.buttonCaption);
  auto* button = new Fl_Button(layout.button.x, layout.button.y, layout.button.w, layout.button.h);
  button->copy_label(buttonCaption.c_str());
  button->labelfont(FL_FREE_FONT);
  button->labelsize(layout.fontPixels);
  auto* output = new Fl_Output(layout.output.x, layout.output.y, layout.output.w, layout.output.h);
  output->textfont(FL_FREE_FONT);
  output->textsize(layout.fontPixels);
  window->end();
  window->size_range(layout.clientWidth, layout.clientHeight, layout.clientWidth, layout.clientHeight);

  FltkForm form(output);
  Loop loop{window.get(), &form, &onClick};
  button->callback(OnButton, &loop);
  window->callback(OnWindow);
  const int signals = CloseSignalFd();
  if (signals >= 0) Fl::add_fd(signals, FL_READ, OnCloseSignal, &loop);

  window->show();
  MarkOwner(*window);
  while (window->shown()) Fl::wait();
  if (signals >= 0) Fl::remove_fd(signals);
  window.reset();
  Fl::flush();
  return true;
}
#else
bool RunButtonForm(const ButtonFormLayout&, const std::function<void(ButtonForm&)>&, std::string& why) {
  why = "this build has no window toolkit";
  return false;
}
#endif

}  // namespace qv::platform
