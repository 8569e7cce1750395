// Libraries the application needs only once a user does something (record
// sound, save a document, sign an update, read the keyring) are opened at
// their first call instead of at exec: loading and relocating them all took
// a third of the time from start to the tray icon.
//
// Each function listed below gets a two-instruction stand-in in this
// executable, which the linker binds the program's calls to (the library
// itself is then dropped from the executable's needs by --as-needed). The
// stand-in jumps through a slot that first points at a resolver: it opens
// the library, looks the function up, stores its address in the slot and
// goes on to it with the caller's arguments untouched. Later calls cost one
// indirect jump.
//
// A call to a function of one of these libraries that is not listed still
// links: the library then goes back to being loaded at exec, which costs
// start-up time but nothing else (FirstUseLibraries.* in the tests says so).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("hidden"), used)) void* glimara_first_use_resolve(const char* soname,
                                                                                       void** slot,
                                                                                       const char* name) {
  // Already open (by another of its functions, or as a dependency of one
  // opened before) costs a reference count; the handle is never closed.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
  void* function = library ? ::dlsym(library, name) : nullptr;
  if (!function) {
    // The package that provides it is a dependency of the program's own:
    // without it the program would not have started before this change.
    std::fprintf(stderr, "glimara: cannot load %s from %s: %s\n", name, soname, ::dlerror());
    std::abort();
  }
  __atomic_store_n(slot, function, __ATOMIC_RELEASE);
  return function;
}

// x86-64 System V: the stand-in keeps every register a call passes arguments
// in (rdi, rsi, rdx, rcx, r8, r9, xmm0-7, and al for a variadic call) across
// the resolver, and returns through the function itself, so the caller's
// return address and stack arguments are where the function expects them.
asm(R"(
  .macro FIRST_USE_LIBRARY label, soname
    .pushsection .rodata.glimara_first_use, "a"
  .Lsoname_\label:
    .asciz "\soname"
    .popsection
  .endm

  .macro FIRST_USE label, name
    .pushsection .data.glimara_first_use, "aw"
    .p2align 3
  .Lslot_\name:
    .quad .Lresolve_\name
    .popsection
    .pushsection .rodata.glimara_first_use, "a"
  .Lname_\name:
    .asciz "\name"
    .popsection
    .pushsection .text.glimara_first_use, "ax", @progbits
    .globl \name
    .hidden \name
    .type \name, @function
    .p2align 4
  \name:
    jmp *.Lslot_\name(%rip)
  .Lresolve_\name:
    lea .Lname_\name(%rip), %r11
    push %r11
    lea .Lslot_\name(%rip), %r11
    push %r11
    lea .Lsoname_\label(%rip), %r11
    push %r11
    jmp glimara_first_use_common
    .size \name, . - \name
    .popsection
  .endm

  .pushsection .text.glimara_first_use, "ax", @progbits
  .p2align 4
  .type glimara_first_use_common, @function
glimara_first_use_common:
  # Entered with the soname, slot and name pushed over the caller's return
  # address; the stack is then 16-byte aligned, and stays so below.
  push %rbp
  mov %rsp, %rbp
  push %rdi
  push %rsi
  push %rdx
  push %rcx
  push %r8
  push %r9
  push %rax
  sub $128, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  mov 8(%rbp), %rdi
  mov 16(%rbp), %rsi
  mov 24(%rbp), %rdx
  call glimara_first_use_resolve
  mov %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  add $128, %rsp
  pop %rax
  pop %r9
  pop %r8
  pop %rcx
  pop %rdx
  pop %rsi
  pop %rdi
  pop %rbp
  add $24, %rsp
  jmp *%r11
  .size glimara_first_use_common, . - glimara_first_use_common
  .popsection

  FIRST_USE_LIBRARY pulse, "libpulse.so.0"
  FIRST_USE pulse, pa_channel_map_init_stereo
  FIRST_USE pulse, pa_context_connect
  FIRST_USE pulse, pa_context_disconnect
  FIRST_USE pulse, pa_context_errno
  FIRST_USE pulse, pa_context_get_server_info
  FIRST_USE pulse, pa_context_get_sink_info_by_index
  FIRST_USE pulse, pa_context_get_sink_info_by_name
  FIRST_USE pulse, pa_context_get_sink_input_info_list
  FIRST_USE pulse, pa_context_get_source_info_by_name
  FIRST_USE pulse, pa_context_get_state
  FIRST_USE pulse, pa_context_new
  FIRST_USE pulse, pa_context_rttime_new
  FIRST_USE pulse, pa_context_set_state_callback
  FIRST_USE pulse, pa_context_set_subscribe_callback
  FIRST_USE pulse, pa_context_subscribe
  FIRST_USE pulse, pa_context_unref
  FIRST_USE pulse, pa_frame_size
  FIRST_USE pulse, pa_gettimeofday
  FIRST_USE pulse, pa_operation_cancel
  FIRST_USE pulse, pa_operation_unref
  FIRST_USE pulse, pa_proplist_gets
  FIRST_USE pulse, pa_rtclock_now
  FIRST_USE pulse, pa_sample_spec_valid
  FIRST_USE pulse, pa_stream_connect_record
  FIRST_USE pulse, pa_stream_disconnect
  FIRST_USE pulse, pa_stream_drop
  FIRST_USE pulse, pa_stream_get_context
  FIRST_USE pulse, pa_stream_get_device_name
  FIRST_USE pulse, pa_stream_get_latency
  FIRST_USE pulse, pa_stream_get_state
  FIRST_USE pulse, pa_stream_new
  FIRST_USE pulse, pa_stream_peek
  FIRST_USE pulse, pa_stream_readable_size
  FIRST_USE pulse, pa_stream_set_monitor_stream
  FIRST_USE pulse, pa_stream_set_read_callback
  FIRST_USE pulse, pa_stream_set_state_callback
  FIRST_USE pulse, pa_stream_unref
  FIRST_USE pulse, pa_strerror
  FIRST_USE pulse, pa_threaded_mainloop_free
  FIRST_USE pulse, pa_threaded_mainloop_get_api
  FIRST_USE pulse, pa_threaded_mainloop_lock
  FIRST_USE pulse, pa_threaded_mainloop_new
  FIRST_USE pulse, pa_threaded_mainloop_set_name
  FIRST_USE pulse, pa_threaded_mainloop_signal
  FIRST_USE pulse, pa_threaded_mainloop_start
  FIRST_USE pulse, pa_threaded_mainloop_stop
  FIRST_USE pulse, pa_threaded_mainloop_unlock
  FIRST_USE pulse, pa_threaded_mainloop_wait
  FIRST_USE pulse, pa_timeval_add
  FIRST_USE pulse, pa_usec_to_bytes
  FIRST_USE_LIBRARY secret_1, "libsecret-1.so.0"
  FIRST_USE secret_1, secret_attributes_build
  FIRST_USE secret_1, secret_service_clear_sync
  FIRST_USE secret_1, secret_service_disconnect
  FIRST_USE secret_1, secret_service_get_sync
  FIRST_USE secret_1, secret_service_lookup_sync
  FIRST_USE secret_1, secret_service_store_sync
  FIRST_USE secret_1, secret_value_get
  FIRST_USE secret_1, secret_value_new
  FIRST_USE secret_1, secret_value_unref
  FIRST_USE_LIBRARY gio_2_0, "libgio-2.0.so.0"
  FIRST_USE gio_2_0, g_bus_get_sync
  FIRST_USE gio_2_0, g_dbus_address_escape_value
  FIRST_USE gio_2_0, g_dbus_connection_set_exit_on_close
  FIRST_USE gio_2_0, g_dbus_error_quark
  FIRST_USE gio_2_0, g_dbus_error_strip_remote_error
  FIRST_USE gio_2_0, g_dbus_proxy_get_type
  FIRST_USE gio_2_0, g_dbus_proxy_set_default_timeout
  FIRST_USE gio_2_0, g_io_error_quark
  FIRST_USE_LIBRARY gobject_2_0, "libgobject-2.0.so.0"
  FIRST_USE gobject_2_0, g_boxed_free
  FIRST_USE gobject_2_0, g_object_ref
  FIRST_USE gobject_2_0, g_object_unref
  FIRST_USE gobject_2_0, g_type_check_instance_cast
  FIRST_USE_LIBRARY sodium, "libsodium.so.23"
  FIRST_USE sodium, crypto_core_ed25519_is_valid_point
  FIRST_USE sodium, crypto_sign_verify_detached
  FIRST_USE sodium, sodium_init
  FIRST_USE_LIBRARY crypto, "libcrypto.so.3"
  FIRST_USE crypto, EVP_Digest
  FIRST_USE crypto, EVP_DigestFinal_ex
  FIRST_USE crypto, EVP_DigestInit_ex
  FIRST_USE crypto, EVP_DigestUpdate
  FIRST_USE crypto, EVP_MD_CTX_free
  FIRST_USE crypto, EVP_MD_CTX_new
  FIRST_USE crypto, EVP_sha256
  FIRST_USE_LIBRARY sqlite3, "libsqlite3.so.0"
  FIRST_USE sqlite3, sqlite3_bind_double
  FIRST_USE sqlite3, sqlite3_bind_int64
  FIRST_USE sqlite3, sqlite3_bind_null
  FIRST_USE sqlite3, sqlite3_bind_text
  FIRST_USE sqlite3, sqlite3_busy_timeout
  FIRST_USE sqlite3, sqlite3_clear_bindings
  FIRST_USE sqlite3, sqlite3_close_v2
  FIRST_USE sqlite3, sqlite3_column_int64
  FIRST_USE sqlite3, sqlite3_column_type
  FIRST_USE sqlite3, sqlite3_errcode
  FIRST_USE sqlite3, sqlite3_errmsg
  FIRST_USE sqlite3, sqlite3_errstr
  FIRST_USE sqlite3, sqlite3_exec
  FIRST_USE sqlite3, sqlite3_extended_errcode
  FIRST_USE sqlite3, sqlite3_finalize
  FIRST_USE sqlite3, sqlite3_get_autocommit
  FIRST_USE sqlite3, sqlite3_open_v2
  FIRST_USE sqlite3, sqlite3_prepare_v2
  FIRST_USE sqlite3, sqlite3_prepare_v3
  FIRST_USE sqlite3, sqlite3_reset
  FIRST_USE sqlite3, sqlite3_step
  FIRST_USE_LIBRARY zip, "libzip.so.4"
  FIRST_USE zip, zip_close
  FIRST_USE zip, zip_discard
  FIRST_USE zip, zip_error_fini
  FIRST_USE zip, zip_error_init
  FIRST_USE zip, zip_error_init_with_code
  FIRST_USE zip, zip_error_strerror
  FIRST_USE zip, zip_fclose
  FIRST_USE zip, zip_fdopen
  FIRST_USE zip, zip_file_add
  FIRST_USE zip, zip_file_set_external_attributes
  FIRST_USE zip, zip_file_set_mtime
  FIRST_USE zip, zip_file_strerror
  FIRST_USE zip, zip_fopen_index
  FIRST_USE zip, zip_fread
  FIRST_USE zip, zip_name_locate
  FIRST_USE zip, zip_open_from_source
  FIRST_USE zip, zip_set_file_compression
  FIRST_USE zip, zip_source_buffer
  FIRST_USE zip, zip_source_buffer_create
  FIRST_USE zip, zip_source_close
  FIRST_USE zip, zip_source_error
  FIRST_USE zip, zip_source_free
  FIRST_USE zip, zip_source_keep
  FIRST_USE zip, zip_source_open
  FIRST_USE zip, zip_source_read
  FIRST_USE zip, zip_stat_index
  FIRST_USE zip, zip_stat_init
  FIRST_USE zip, zip_strerror
  FIRST_USE_LIBRARY turbojpeg, "libturbojpeg.so.0"
  FIRST_USE turbojpeg, tjCompress2
  FIRST_USE turbojpeg, tjDecompress2
  FIRST_USE turbojpeg, tjDecompressHeader3
  FIRST_USE turbojpeg, tjDestroy
  FIRST_USE turbojpeg, tjFree
  FIRST_USE turbojpeg, tjGetErrorCode
  FIRST_USE turbojpeg, tjGetErrorStr2
  FIRST_USE turbojpeg, tjInitCompress
  FIRST_USE turbojpeg, tjInitDecompress
  FIRST_USE_LIBRARY webp, "libwebp.so.7"
  FIRST_USE webp, WebPConfigInitInternal
  FIRST_USE webp, WebPConfigLosslessPreset
  FIRST_USE webp, WebPDecode
  FIRST_USE webp, WebPDecodeBGRAInto
  FIRST_USE webp, WebPEncode
  FIRST_USE webp, WebPFreeDecBuffer
  FIRST_USE webp, WebPGetFeaturesInternal
  FIRST_USE webp, WebPInitDecoderConfigInternal
  FIRST_USE webp, WebPMemoryWrite
  FIRST_USE webp, WebPMemoryWriterClear
  FIRST_USE webp, WebPMemoryWriterInit
  FIRST_USE webp, WebPPictureFree
  FIRST_USE webp, WebPPictureImportBGRA
  FIRST_USE webp, WebPPictureInitInternal
  FIRST_USE_LIBRARY gif, "libgif.so.7"
  FIRST_USE gif, DGifCloseFile
  FIRST_USE gif, DGifGetExtension
  FIRST_USE gif, DGifGetExtensionNext
  FIRST_USE gif, DGifGetImageDesc
  FIRST_USE gif, DGifGetLine
  FIRST_USE gif, DGifGetRecordType
  FIRST_USE gif, DGifOpen
  FIRST_USE gif, EGifCloseFile
  FIRST_USE gif, EGifGCBToExtension
  FIRST_USE gif, EGifOpen
  FIRST_USE gif, EGifPutExtension
  FIRST_USE gif, EGifPutExtensionBlock
  FIRST_USE gif, EGifPutExtensionLeader
  FIRST_USE gif, EGifPutExtensionTrailer
  FIRST_USE gif, EGifPutImageDesc
  FIRST_USE gif, EGifPutLine
  FIRST_USE gif, EGifPutScreenDesc
  FIRST_USE gif, EGifSetGifVersion
  FIRST_USE gif, GifErrorString
  FIRST_USE gif, GifFreeMapObject
  FIRST_USE gif, GifMakeMapObject
  FIRST_USE_LIBRARY isal, "libisal.so.2"
  FIRST_USE isal, crc32_gzip_refl
  FIRST_USE isal, isal_adler32
  FIRST_USE isal, isal_deflate
  FIRST_USE isal, isal_deflate_init
  FIRST_USE isal, isal_deflate_set_dict
  FIRST_USE_LIBRARY atspi, "libatspi.so.0"
  FIRST_USE atspi, atspi_accessible_get_child_at_index
  FIRST_USE atspi, atspi_accessible_get_child_count
  FIRST_USE atspi, atspi_accessible_get_component_iface
  FIRST_USE atspi, atspi_accessible_get_parent
  FIRST_USE atspi, atspi_accessible_get_process_id
  FIRST_USE atspi, atspi_accessible_get_role
  FIRST_USE atspi, atspi_component_get_accessible_at_point
  FIRST_USE atspi, atspi_component_get_extents
  FIRST_USE atspi, atspi_exit
  FIRST_USE atspi, atspi_get_desktop
  FIRST_USE atspi, atspi_init
  FIRST_USE atspi, atspi_is_initialized
  FIRST_USE atspi, atspi_rect_get_type
  FIRST_USE atspi, atspi_set_main_context
  FIRST_USE atspi, atspi_set_timeout
  FIRST_USE_LIBRARY Qt6Svg, "libQt6Svg.so.6"
  FIRST_USE Qt6Svg, _ZN12QSvgRenderer4loadERK10QByteArray
  FIRST_USE Qt6Svg, _ZN12QSvgRenderer6renderEP8QPainterRK6QRectF
  FIRST_USE Qt6Svg, _ZN12QSvgRendererC1EP7QObject
  FIRST_USE Qt6Svg, _ZN12QSvgRendererD1Ev
  FIRST_USE Qt6Svg, _ZNK12QSvgRenderer8viewBoxFEv
)");
