/* xbell - prints "bell" for every bell rung on the X display, so that tests can hear
 * MessageBeep: Wine rings it as an X bell. Prints "listening" first, once it is ready. */
#include <X11/XKBlib.h>
#include <stdio.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xbell: cannot open the display\n");
    return 1;
  }
  int opcode, event_base, error_base, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "xbell: the display has no XKB\n");
    return 1;
  }
  XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
  XSync(display, False);
  printf("listening\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == event_base && ((XkbAnyEvent*)&event)->xkb_type == XkbBellNotify) {
      printf("bell\n");
      fflush(stdout);
    }
  }
}
