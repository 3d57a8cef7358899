// The window side of the Vulkan backend: one record per SDL window drawn
// for (and one without a window, for headless runs), the binding, and
// presenting through a swapchain when the window can show Vulkan images:
// the window's image is copied into the acquired swapchain image, so that
// everything else treats the window as an ordinary target.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstdio>
#include <cstring>

#include "platform/gpu/vulkan/vk_internal.h"

namespace svgfx {

// SDL returns null here while no video driver is initialised, which counts as not real, so
// WindowFlags then asks for no Vulkan window.
static bool RealDriver() {
  const char* d = SDL_GetCurrentVideoDriver();
  return d && strcmp(d, "offscreen") != 0 && strcmp(d, "dummy") != 0;
}

// Matches by pointer, so a null window finds the headless record, which is stored with a null sdl.
// The returned pointer goes into V.windows and holds only until a record is added or erased.
static VkWindowObj* Find(SDL_Window* sdl, int* index) {
  VkState& V = Vk();
  for (size_t i = 0; i < V.windows.size(); i++)
    if (V.windows[i].sdl == sdl) {
      if (index) *index = (int)i;
      return &V.windows[i];
    }
  return nullptr;
}

// The size the window's image must have.
static void WantedSize(SDL_Window* sdl, int* w, int* h) {
  *w = Vk().headlessWidth, *h = Vk().headlessHeight;
  if (!sdl) return;
  // On high-DPI displays the drawable size in pixels can exceed the window size in screen units,
  // so a Vulkan window is asked for its pixels.
  if (SDL_GetWindowFlags(sdl) & SDL_WINDOW_VULKAN)
    SDL_Vulkan_GetDrawableSize(sdl, w, h);
  else
    SDL_GetWindowSize(sdl, w, h);
}

// ---------------------------------------------------------------- swapchain

static void DropSwapchain(VkWindowObj* w) {
  VkState& V = Vk();
  if (w->swapchain) {
    // Submitted work may still use the swapchain's images, and destroying them before the device
    // is idle is invalid.
    vkDeviceWaitIdle(V.device);  // rare: a resize, a lost surface, the end
    vkDestroySwapchainKHR(V.device, w->swapchain, nullptr);
  }
  w->swapchain = VK_NULL_HANDLE;
  w->images.clear();
}

static void DropSurface(VkWindowObj* w) {
  // Vulkan requires a surface's swapchain to be destroyed before the surface itself.
  DropSwapchain(w);
  if (w->surface) vkDestroySurfaceKHR(Vk().instance, w->surface, nullptr);
  w->surface = VK_NULL_HANDLE;
}

// With vsync off, immediate mode wins as soon as it is found; mailbox is only remembered, in case
// immediate comes later in the list. With neither, FIFO remains.
static VkPresentModeKHR PresentMode(VkSurfaceKHR surface, int vsync) {
  VkState& V = Vk();
  if (vsync) return VK_PRESENT_MODE_FIFO_KHR;  // always there
  uint32_t n = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(V.physical, surface, &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  vkGetPhysicalDeviceSurfacePresentModesKHR(V.physical, surface, &n, modes.data());
  VkPresentModeKHR best = VK_PRESENT_MODE_FIFO_KHR;
  for (VkPresentModeKHR m : modes) {
    if (m == VK_PRESENT_MODE_IMMEDIATE_KHR) return m;
    if (m == VK_PRESENT_MODE_MAILBOX_KHR) best = m;
  }
  return best;
}

// Prefers 8-bit BGRA without sRGB encoding, so the blit stores the colour values unconverted;
// otherwise the surface's first format is taken.
static VkSurfaceFormatKHR SurfaceFormat(VkSurfaceKHR surface) {
  VkState& V = Vk();
  uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(V.physical, surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(V.physical, surface, &n, formats.data());
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM) return f;
  return n ? formats[0] : VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

// A surface and a swapchain of the window's size; false when the window
// cannot show Vulkan images (then it is drawn offscreen only).
static bool MakeSwapchain(VkWindowObj* w) {
  VkState& V = Vk();
  // Set once for a window that can't present, so later presents don't try again or repeat the
  // message.
  if (w->noSurface) return false;
  // A changed vsync setting needs a new swapchain, because the present mode is fixed when it is
  // created.
  if (w->swapchain && !w->stale && w->vsync == w->wantVsync) return true;
  if (!w->surface) {
    VkBool32 present = VK_FALSE;
    if (!V.swapchains || !SDL_Vulkan_CreateSurface(w->sdl, V.instance, &w->surface) ||
        vkGetPhysicalDeviceSurfaceSupportKHR(V.physical, V.queueFamily, w->surface, &present) != VK_SUCCESS ||
        !present) {
      fprintf(stderr, "Vulkan: the window cannot show Vulkan images (%s); drawing offscreen\n", SDL_GetError());
      DropSurface(w);
      w->noSurface = true;
      return false;
    }
  }
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(V.physical, w->surface, &caps) != VK_SUCCESS) {
    // noSurface stays false here, unlike in the failure above, which is what lets the next call
    // create a new surface.
    DropSurface(w);  // lost: made again at the next present
    return false;
  }
  VkExtent2D extent = caps.currentExtent;
  // This special value means the surface takes its size from the swapchain, so the size of the
  // window's image is used.
  if (extent.width == UINT32_MAX) extent = {(uint32_t)w->target.width, (uint32_t)w->target.height};
  // Vulkan allows no swapchain of zero extent. The old one and the stale mark are left alone, so
  // the next present tries again.
  if (!extent.width || !extent.height) return false;  // minimised
  VkSurfaceFormatKHR format = SurfaceFormat(w->surface);
  auto ci = VkInfo<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  ci.surface = w->surface;
  // Asks for at least two images, within the surface's limit; a maximum of 0 means no limit. A
  // minimum of 1 gives 2 when the maximum is 0, but 1 when the maximum is 1.
  ci.minImageCount = caps.minImageCount < 2 ? 2 : caps.minImageCount;
  if (caps.maxImageCount && ci.minImageCount > caps.maxImageCount) ci.minImageCount = caps.maxImageCount;
  ci.imageFormat = format.format;
  ci.imageColorSpace = format.colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  // The images are only ever written by the blit in Show, never rendered to.
  ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  // Without opaque support, x & -x keeps the lowest supported bit: 0110 gives 0010. The field
  // takes exactly one mode.
  ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                          ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                          : (VkCompositeAlphaFlagBitsKHR)(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
  ci.presentMode = PresentMode(w->surface, w->wantVsync);
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = w->swapchain;
  VkSwapchainKHR made = VK_NULL_HANDLE;
  VkResult r = vkCreateSwapchainKHR(V.device, &ci, nullptr, &made);
  // Comes after the creation, which needs the old handle as oldSwapchain. It runs on failure too,
  // since the old swapchain is retired either way; the null handle then makes the next call start
  // afresh.
  DropSwapchain(w);
  if (r != VK_SUCCESS) {
    fprintf(stderr, "Vulkan: no swapchain (%d)\n", (int)r);
    return false;
  }
  w->swapchain = made;
  uint32_t n = 0;
  vkGetSwapchainImagesKHR(V.device, made, &n, nullptr);
  w->images.resize(n);
  vkGetSwapchainImagesKHR(V.device, made, &n, w->images.data());
  w->extent = extent;
  w->vsync = w->wantVsync;
  w->stale = false;
  return true;
}

// Covers a single mip level and layer of a colour image, with transfer as the stage on both sides,
// which fits only the blit in Show.
static void ImageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst) {
  auto b = VkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(VkCmd(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

// Copies the window's image into the next swapchain image and presents it;
// false when nothing was shown (the frame is then submitted as it is).
static bool Show(VkWindowObj* w) {
  VkState& V = Vk();
  if (!MakeSwapchain(w)) return false;
  VkFrame& f = V.frames[V.frame];
  uint32_t index = 0;
  VkResult r = vkAcquireNextImageKHR(V.device, w->swapchain, UINT64_MAX, f.acquired, VK_NULL_HANDLE, &index);
  // A failed acquire leaves the semaphore unsignalled, so the same one can serve the single retry.
  // Marking the swapchain stale keeps MakeSwapchain from returning it unchanged.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    w->stale = true;
    if (!MakeSwapchain(w)) return false;
    r = vkAcquireNextImageKHR(V.device, w->swapchain, UINT64_MAX, f.acquired, VK_NULL_HANDLE, &index);
  }
  if (r == VK_ERROR_SURFACE_LOST_KHR) DropSurface(w);
  // A suboptimal acquire still delivers an image and signals the semaphore, so the frame goes on
  // with it.
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return false;
  VkTex* colour = VkTargetColour(&w->target);
  VkImage image = w->images[index];
  VkUseImage(colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // A blit can't be recorded inside a render pass.
  VkEndPass();
  // The undefined old layout discards what the image held, which is fine because the blit covers
  // all of it.
  ImageBarrier(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
  VkImageBlit b = {};
  b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The first offsets stay zero, so whole images are mapped onto each other. If the sizes differ
  // the blit scales: 800x600 into 1600x1200 doubles each pixel.
  b.srcOffsets[1] = {w->target.width, w->target.height, 1};
  b.dstOffsets[1] = {(int32_t)w->extent.width, (int32_t)w->extent.height, 1};
  vkCmdBlitImage(VkCmd(), colour->image, colour->layout, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                 VK_FILTER_NEAREST);
  ImageBarrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
               VK_ACCESS_TRANSFER_WRITE_BIT, 0);
  VkSubmit(f.acquired, f.rendered);
  auto pi = VkInfo<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  pi.waitSemaphoreCount = 1;
  // Presentation waits for the semaphore handed to the submission, so the image isn't shown before
  // the blit is done.
  pi.pWaitSemaphores = &f.rendered;
  pi.swapchainCount = 1;
  pi.pSwapchains = &w->swapchain;
  pi.pImageIndices = &index;
  r = vkQueuePresentKHR(V.queue, &pi);
  // Only marks the swapchain; the next Show rebuilds it. True is returned whatever the present
  // gave, because the commands are already submitted and Present must not submit them again.
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) w->stale = true;
  if (r == VK_ERROR_SURFACE_LOST_KHR) DropSurface(w);
  return true;
}

void VkReleaseWindows() {
  VkState& V = Vk();
  for (VkWindowObj& w : V.windows) {
    DropSurface(&w);
    VkReleaseTarget(&w.target);
    VkBackendInstance().DestroyTexture(w.colour);
  }
  V.windows.clear();
  V.bound = -1;
}

// ---------------------------------------------------------------- backend: window side

// A window of the real video driver shows Vulkan images; the offscreen
// driver's cannot, and is drawn offscreen.
unsigned VkBackend::WindowFlags() { return RealDriver() ? SDL_WINDOW_VULKAN : 0; }

void VkBackend::PrepareWindow() {}

int VkBackend::BindWindow(SDL_Window* sdl) {
  VkState& V = Vk();
  if (!VkStart()) return 0;
  // Once something is bound, a null window keeps it; the headless record is made only when nothing
  // is.
  if (!sdl && V.bound >= 0) return 1;  // the window bound so far
  int index = -1;
  VkWindowObj* w = Find(sdl, &index);
  int width, height;
  WantedSize(sdl, &width, &height);
  if (!w) {
    VkWindowObj made = {};
    made.sdl = sdl;
    made.noSurface = !sdl || !(SDL_GetWindowFlags(sdl) & SDL_WINDOW_VULKAN);
    made.wantVsync = made.vsync = 1;
    V.windows.push_back(made);
    index = (int)V.windows.size() - 1;
    // Taken after the push, which may move all records.
    w = &V.windows.back();
  }
  // A resize, say from 800x600 to 1024x768, is noticed here at binding. The stale mark makes the
  // swapchain follow at the next present.
  if (!w->colour || w->target.width != width || w->target.height != height) {
    VkMakeWindowImage(w, width, height);
    w->stale = true;
  }
  V.bound = index;
  return w->colour != 0;
}

// Returns 1 only if the forgotten window was the bound one, so that the caller can tell that
// nothing is bound any more.
int VkBackend::ForgetWindow(SDL_Window* sdl) {
  VkState& V = Vk();
  int index = -1;
  VkWindowObj* w = sdl ? Find(sdl, &index) : nullptr;
  if (!w) return 0;
  bool wasBound = index == V.bound;
  // What was drawn is finished first: the window usually goes as the
  // program ends, and nothing of the driver's may still run then.
  VkFlush();
  DropSurface(w);
  VkReleaseTarget(&w->target);
  VkBackendInstance().DestroyTexture(w->colour);
  V.windows.erase(V.windows.begin() + index);
  // Erasing shifts later records down by one: with 2 bound, erasing 0 makes it 1, while erasing 3
  // changes nothing.
  if (wasBound) V.bound = -1;
  else if (V.bound > index) V.bound--;
  return wasBound;
}

// A known window reports the size of its image, which changes only when it is bound again, not its
// live size.
void VkBackend::DrawableSize(SDL_Window* sdl, int* width, int* height) {
  VkWindowObj* w = Find(sdl, nullptr);
  if (w) {
    *width = w->target.width, *height = w->target.height;
  } else {
    WantedSize(sdl, width, height);
  }
}

void VkBackend::Present(SDL_Window*, int vsync) {
  VkState& V = Vk();
  if (!V.started) return;
  VkWindowObj* w = V.bound >= 0 ? &V.windows[(size_t)V.bound] : nullptr;
  // A negative vsync keeps the window's current setting.
  if (w && vsync >= 0) w->wantVsync = vsync;
  // The frame is submitted exactly once: Show does it when it returns true, and this call does it
  // otherwise, before moving to the next frame.
  if (!w || !w->sdl || !Show(w)) VkSubmit(VK_NULL_HANDLE, VK_NULL_HANDLE);
  VkNextFrame();
}

}  // namespace svgfx
