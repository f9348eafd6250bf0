// Project1.cpp - the entry point: the application object and its one window.
#include <windows.h>

#include "Unit1.h"

// The command line is not used: files are chosen in the window.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    winlib::Application().Initialize();
    winlib::Application().CreateForm(Form1);
    winlib::Application().Run();
  } catch (const winlib::Exception& error) {
    winlib::Application().ShowException(error);
  }
  return 0;
}
