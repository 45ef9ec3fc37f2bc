# The VST 3 SDK as the Debian package juce-modules-source-data installs it: the interfaces, the
# base library and the parts of the public SDK that a single-component effect needs, compiled from
# where the package keeps them into the static library vst3sdk. Nothing of it is copied into the
# repository. Its headers come in as system headers and its own sources build without our warning
# flags, so the project's warnings stay about the project's code.

set(QEL_VST3_SDK_DIR /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
  CACHE PATH "The VST 3 SDK folder (pluginterfaces, base, public.sdk)")
if(NOT EXISTS ${QEL_VST3_SDK_DIR}/pluginterfaces/base/funknown.h)
  message(FATAL_ERROR "VST 3 SDK not found in ${QEL_VST3_SDK_DIR}: install juce-modules-source-data "
    "(scripts/install-deps.sh)")
endif()

set(sdk ${QEL_VST3_SDK_DIR})
add_library(vst3sdk STATIC
  ${sdk}/pluginterfaces/base/conststringtable.cpp
  ${sdk}/pluginterfaces/base/coreiids.cpp
  ${sdk}/pluginterfaces/base/funknown.cpp
  ${sdk}/pluginterfaces/base/ustring.cpp
  ${sdk}/base/source/baseiids.cpp
  ${sdk}/base/source/fbuffer.cpp
  ${sdk}/base/source/fdebug.cpp
  ${sdk}/base/source/fobject.cpp
  ${sdk}/base/source/fstreamer.cpp
  ${sdk}/base/source/fstring.cpp
  ${sdk}/base/source/updatehandler.cpp
  ${sdk}/base/thread/source/flock.cpp
  ${sdk}/public.sdk/source/common/memorystream.cpp
  ${sdk}/public.sdk/source/common/pluginview.cpp
  ${sdk}/public.sdk/source/vst/vstbus.cpp
  ${sdk}/public.sdk/source/vst/vstcomponentbase.cpp
  ${sdk}/public.sdk/source/vst/vsteditcontroller.cpp
  ${sdk}/public.sdk/source/vst/vstinitiids.cpp
  ${sdk}/public.sdk/source/vst/vstparameters.cpp
)
# RELEASE switches the SDK's debug tracing and its instance counting off.
target_compile_definitions(vst3sdk PUBLIC RELEASE=1)
target_include_directories(vst3sdk SYSTEM PUBLIC ${sdk})
target_compile_options(vst3sdk PRIVATE -w $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
set_target_properties(vst3sdk PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
find_package(Threads REQUIRED)
target_link_libraries(vst3sdk PUBLIC Threads::Threads)
unset(sdk)
