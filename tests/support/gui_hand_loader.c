/* Preloaded (LD_PRELOAD) in place of the hand itself: the package's launcher, which carries no Qt,
 * is started with the same environment as the desktop program it starts, and must not be made to
 * load Qt. Loaded into a process that has Qt already (the desktop program), it loads the hand,
 * whose Qt libraries are then the ones the program has loaded, the package's own included. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void load_hand(void) {
  if (dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_NOLOAD) == NULL) return;
  const char* hand = getenv("GUI_HAND_LIBRARY");
  if (hand == NULL || dlopen(hand, RTLD_NOW | RTLD_GLOBAL) == NULL) {
    fprintf(stderr, "gui_hand_loader: cannot load the hand: %s\n", hand ? dlerror() : "unset");
  }
}
