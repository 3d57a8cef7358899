// Corvane frame loop: the message loop, one frame, lost surfaces, the frame
// rate, pause and the end of the run.

#include "shell/shell_internal.h"

#include <cstring>

// ==== Frame =================================================================

static BOOL RestoreIfLost(IDirectDrawSurface7* surface, int* seen, const char* failure) {
  // A missing surface counts as fine, so a run without a Z-buffer passes. The flag behind seen is
  // set only for a surface that was really lost.
  if (!surface || surface->IsLost() != DDERR_SURFACELOST) return TRUE;
  *seen = 1;
  if (SUCCEEDED(surface->Restore())) return TRUE;
  if (failure) Log("%s", failure);
  return FALSE;
}

BOOL CheckForLostSurfaces() {
  int texturesLost = 0, zLost = 0, frontLost = 0;
  BOOL ok = TRUE;
  // A texture that fails does not end the loop: the remaining ones are still tried, and each
  // failure is logged with its index.
  for (DWORD t = 0; t < gShell.S.TextureCount; t++) {
    if (RestoreIfLost(gShell.ShellTextures[t], &texturesLost, nullptr)) continue;
    Log("Corvane *ERROR* : Failed to restore texture surface %d\n", (int)t);
    ok = FALSE;
  }
  // The call stands left of the &&, so the surface is restored even when ok is already FALSE.
  // Swapping the operands would skip it after a texture failure.
  ok = RestoreIfLost(gShell.S.ZBuffer, &zLost, "Corvane *ERROR* : Failed to restore Z-Buffer surface\n") && ok;
  ok = RestoreIfLost(gShell.S.FrontBuffer, &frontLost, "Corvane *ERROR* : Failed to restore primary surface\n") && ok;
  if (texturesLost) Log("Corvane : Textures surfaces have been restored.\n");
  if (zLost) Log("Corvane : Z-Buffer surface has been restored.\n");
  if (frontLost) Log("Corvane : Front buffer surface has been restored.\n");
  return ok;
}

static void ClearTarget() {
  ShellState& s = gShell.S;
  DWORD flags = 0;
  if (s.ClearOn) flags |= D3DCLEAR_TARGET;
  // Independent of ClearOn: with the colour clear switched off, depth is still reset for the new
  // frame unless NoZClear is set.
  if (s.ZBuffer && !s.NoZClear) flags |= D3DCLEAR_ZBUFFER;
  // In a window the last frame goes out by a Blt that may still be running. This waits for it
  // before the clear; any status other than "still drawing", errors included, ends the wait.
  if (s.ClearOn && !s.FullScreen && s.FrontBuffer)
    while (s.FrontBuffer->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) {
    }
  if (flags && s.Device && FAILED(s.Device->Clear(0, nullptr, flags, s.ClearColour, 1.0f, 0)))
    Log("Corvane *WARNING* : Viewport clear failed in D3DFERender()\n");
}

static BOOL PresentWindow() {
  ShellState& s = gShell.S;
  RECT client;
  GetClientRect(s.Window, &client);
  LONG width = client.right - client.left, height = client.bottom - client.top;
  // The client area can be larger than the back buffer. Cutting both rectangles to the smaller
  // size keeps the copy one to one, without stretching and without reading past the buffer.
  if (width > (LONG)s.WindowWidth) width = (LONG)s.WindowWidth;
  if (height > (LONG)s.WindowHeight) height = (LONG)s.WindowHeight;
  // A client area shrunk to nothing is not an error. Returning FALSE would make RunMessageLoop end
  // the program.
  if (width <= 0 || height <= 0) return TRUE;
  RECT source = {client.left, client.top, client.left + width, client.top + height};
  // The front buffer is the whole desktop, so the target is in screen coordinates while the source
  // is in client coordinates.
  RECT dest = ClientRectOnScreen();
  dest.right = dest.left + width;
  dest.bottom = dest.top + height;
  if (s.VSync && FAILED(s.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)))
    Log("Corvane *WARNING* : WaitForVerticalBlank() failed in D3DFERender()\n");
  if (FAILED(s.FrontBuffer->Blt(&dest, s.BackBuffer, &source, DDBLT_WAIT, nullptr)))
    return Fail("Corvane *ERROR* : Blt() failed in D3DFERender()\n", nullptr);
  return TRUE;
}

static BOOL Present() {
  ShellState& s = gShell.S;
  if (!s.FullScreen) return PresentWindow();
  if (s.BufferingMode < 2) return TRUE;  // single buffering drew on the front buffer
  DWORD flags = DDFLIP_WAIT | (s.VSync ? 0 : DDFLIP_NOVSYNC);
  if (FAILED(s.FrontBuffer->Flip(nullptr, flags)))
    return Fail("Corvane *ERROR* : Flip() failed in D3DFERender()\n", nullptr);
  return TRUE;
}

BOOL D3DFERender() {
  ShellState& s = gShell.S;
  // FrameCount is the number of finished frames, so a limit of 20 lets frames 0 to 20 through and
  // ends the run after 21. TRUE is returned because this is a normal end; D3DFEQuit has closed the
  // gates that RunMessageLoop checks.
  if (s.AutoKill && gShell.FrameCount > s.AutoKillFrames) {
    Log("Corvane AUTOKILL : %d frames elapsed, quitting application\n", (int)gShell.FrameCount);
    D3DFEQuit();
    return TRUE;
  }
  if (s.Flags & D3DFE_FRAME_TIMED_FPS) s.FramesPerSecond = D3DFEMeasureFrameRate();
  // Done once per request: the flag is cleared after the cursor has been confined, and stays set
  // while in a window.
  if (s.ClipCursorPending && s.FullScreen) {
    RECT clip = ClientRectOnScreen();
    ClipCursor(&clip);
    s.ClipCursorPending = 0;
  }
  ClearTarget();
  // A scene that ends itself under silent failures is the application's
  // way to quit; every other failure makes the exit code non-zero.
  gShell.Failed = 1;
  if (!CheckForLostSurfaces()) return Fail("Corvane *ERROR* : CheckForLostSurfaces() failed in D3DFERender()\n", nullptr);
  if (!RenderScene(s.Device)) {
    if (s.Flags & D3DFE_SILENT_FAILURES) gShell.Failed = 0;
    else Log("Corvane *ERROR* : RenderScene failed in D3DFERender()\n");
    return FALSE;
  }
  if (!Present()) return FALSE;
  // Reached only when the scene was drawn and presented; the early returns for a lost surface or a
  // failed present leave Failed at 1.
  gShell.Failed = 0;
  // Runs before the count goes up, so frame 0 is the first one. -1 means no capture and is tested
  // before the cast to unsigned.
  if (s.CaptureFrame != -1 && (DWORD)s.CaptureFrame == gShell.FrameCount) D3DFEScreenCapture(s.CaptureDirectory);
  s.FramesThisPeriod++;
  gShell.FrameCount++;
  return TRUE;
}

void D3DFEQuit() {
  ShellState& s = gShell.S;
  // The gates close first, so that no frame starts while the surfaces are being released. The
  // timer goes next, as its procedure works on the same state.
  s.NotReady = 1;
  s.RenderingActive = 0;
  if (s.Window) KillTimer(s.Window, D3DFE_TIMER_ID);
  D3DFEReleaseAll();
  if (s.Window) {
    HWND window = s.Window;
    DestroyWindow(window);  // its WM_DESTROY posts WM_QUIT
  }
}

void D3DFETimerProc(HWND, UINT, UINT_PTR, DWORD) {
  ShellState& s = gShell.S;
  if (s.RenderingActive == 1 && !s.NotReady && !s.Minimised) {
    // Frames times 1000 over a period in milliseconds: 60 frames in 2000 ms would give 30. The
    // count restarts below in either case, so frames from before a pause do not leak into the next
    // period.
    s.FramesPerSecond = s.FramesThisPeriod * 1000u / D3DFE_TIMER_PERIOD;
  } else {
    s.FramesPerSecond = 0;
  }
  s.FramesThisPeriod = 0;
}

DWORD D3DFEMeasureFrameRate() {
  LARGE_INTEGER counter;
  // A negative frequency marks the first call, which also sets the starting counter. The time
  // elapsed is then tiny, and the first rate says nothing about real frames.
  if (gShell.CounterFrequency < 0) {
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart == 0) Log("Corvane *WARNING* : High resolution performance counter not supported.\n");
    gShell.CounterFrequency = frequency.u.LowPart;
    QueryPerformanceCounter(&counter);
    gShell.PreviousCounter = counter.u.LowPart;
  }
  QueryPerformanceCounter(&counter);
  // Only the low 32 bits are kept. Unsigned subtraction still gives the right distance across one
  // wrap: 0x10 - 0xFFFFFFF0 = 0x20.
  DWORD elapsed = counter.u.LowPart - gShell.PreviousCounter;
  // Guards the division below. At 10000000 ticks per second, 200000 elapsed ticks give 50; an
  // unsupported counter has frequency 0 and gives 0.
  if (elapsed == 0) elapsed = 1;
  gShell.PreviousCounter = counter.u.LowPart;
  return (DWORD)gShell.CounterFrequency / elapsed;
}

// Black client area with text centred in white.
static void PaintText(HDC dc, RECT r, const char* text) {
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
  int oldMode = SetBkMode(dc, TRANSPARENT);
  COLORREF oldColour = SetTextColor(dc, RGB(255, 255, 255));
  // With the null pen GDI fills one pixel less on the right and at the bottom, which the + 1 makes
  // up for.
  Rectangle(dc, r.left, r.top, r.right + 1, r.bottom + 1);
  SIZE extent = {0, 0};
  GetTextExtentPoint32A(dc, text, (int)strlen(text), &extent);
  TextOutA(dc, (r.right - extent.cx) / 2, (r.bottom - extent.cy) / 2, text, (int)strlen(text));
  // The device context must get its old objects back before the caller releases it.
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

void D3DFEPauseDisplay() {
  ShellState& s = gShell.S;
  // After page flips the visible surface may not be the one GDI draws on. Flipping to it makes
  // menus and dialogs visible during the pause.
  if (s.BackBuffer && s.DirectDraw && FAILED(s.DirectDraw->FlipToGDISurface()))
    Log("Corvane *WARNING* : FlipToGDISurface() failed.\n");
  const DriverRecord* driver = D3DFEGetDriver(s.DriverIndex);
  if (s.Window && driver && !driver->WindowedCapable) {
    RECT r = ClientRectOnScreen();
    const DisplayMode* mode = SelectedMode();
    // Full screen on another driver than the first has its own origin, so the rectangle starts at
    // 0, 0 and has the size of the mode.
    if (s.FullScreen && s.DriverIndex != 0 && mode) r = RECT{0, 0, (LONG)mode->Width, (LONG)mode->Height};
    HDC dc = GetDC(s.Window);
    if (dc) {
      PaintText(dc, r, "Paused");
      ReleaseDC(s.Window, dc);
    }
  }
  // Redrawing the frame must not be taken for a resize by the window's message handling, so size
  // messages are ignored until it is done.
  s.IgnoreSizeMessages = 1;
  DrawMenuBar(s.Window);
  RedrawWindow(s.Window, nullptr, nullptr, RDW_FRAME);
  s.IgnoreSizeMessages = 0;
}

void D3DFEPaintWindow(HWND window) {
  ShellState& s = gShell.S;
  // While rendering is active and the back buffer is intact, the last frame is copied again.
  // Otherwise the window shows the paused message on black.
  if (s.RenderingActive && s.BackBuffer && s.FrontBuffer && s.BackBuffer->IsLost() != DDERR_SURFACELOST) {
    RECT client;
    GetClientRect(window, &client);
    RECT dest = ClientRectOnScreen();
    HRESULT hr = s.FrontBuffer->Blt(&dest, s.BackBuffer, &client, DDBLT_WAIT, nullptr);
    if (hr == DDERR_SURFACELOST) {
      // Restore brings back the memory but not the picture, and the copy is not repeated here.
      if (FAILED(s.FrontBuffer->Restore())) Log("Corvane *WARNING* : Failed to restore primary surface.\n");
    } else if (FAILED(hr)) {
      Log("Corvane *WARNING* : Blt() failed during painting operation.\n");
    }
    return;
  }
  HDC dc = GetDC(window);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  PaintText(dc, client, s.PausedMessage);
  ReleaseDC(window, dc);
}

// ==== Message loop ==========================================================

// Between polls of the queue while no frame may be rendered: long enough
// to leave the core idle, short enough for input to feel immediate.
static const DWORD kIdlePollMs = 5;

// Empties the queue and renders while the gates are open, until WM_QUIT.
void RunMessageLoop() {
  ShellState& s = gShell.S;
  for (int quit = 0; !quit;) {
    // The queue is emptied before each frame, so input is not held back by slow rendering.
    while (PeekMessageA(&gShell.LoopMessage, nullptr, 0, 0, PM_REMOVE)) {
      if (gShell.LoopMessage.message == WM_QUIT) {
        quit = 1;
        break;
      }
      // An accelerator that matched has already been turned into its command; dispatching the key
      // as well would handle it twice.
      if (!s.AcceleratorTable || !TranslateAcceleratorA(s.Window, s.AcceleratorTable, &gShell.LoopMessage)) {
        TranslateMessage(&gShell.LoopMessage);
        DispatchMessageA(&gShell.LoopMessage);
      }
    }
    if (quit) continue;
    // All three gates must be open for a frame. Without the sleep, a minimised or paused program
    // would spin on an empty queue.
    if (s.Minimised || s.NotReady || s.RenderingActive != 1) {
      Sleep(kIdlePollMs);
      continue;
    }
    if (D3DFERender()) continue;
    // The gates close before the error box opens. The box runs a message loop of its own, and
    // paint messages arriving there then get the paused text instead of a copy of the failed
    // frame.
    s.RenderingActive = 0;
    s.NotReady = 1;
    D3DFEShowCursor(TRUE);
    if (!(s.Flags & D3DFE_SILENT_FAILURES)) {
      Log("Corvane : D3DFERender() has failed! Aborting program\n");
      ErrorBox("Rendering has failed\nAborting program");
    }
    // Does not leave the loop itself: destroying the window posts WM_QUIT, which the next round
    // takes from the queue.
    D3DFEQuit();
  }
}
