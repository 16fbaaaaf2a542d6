// Which GL the web views would paint with. WebKit paints on the GPU through
// EGL on the machine's render node; where that is a software rasteriser the
// views paint on the CPU instead.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>

#include "shell/page_life.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

// The renderer of a GLES context on a display without a window system, as
// WebKit's own painting makes one; empty when none can be made.
std::string egl_renderer() {
  EGLDisplay display = EGL_NO_DISPLAY;
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return "";
  std::string renderer;
  if (epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") &&
      epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

}  // namespace

bool gl_is_software() {
  static const bool software = life::software_forced(std::getenv("LIBGL_ALWAYS_SOFTWARE")) ||
                               life::software_renderer(egl_renderer());
  return software;
}

}  // namespace qv::shell
