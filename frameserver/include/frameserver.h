/*
 * Clipwright frame server: a script-driven frame server with a C interface that
 * AviSynth clients (x264 --demuxer avs) load as "libavisynth.so".
 *
 * Only the symbol names, the struct layouts and the calling convention are
 * shared with such clients; every type name here is our own.
 */
#ifndef CLIPWRIGHT_FRAMESERVER_H
#define CLIPWRIGHT_FRAMESERVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define FS_EXTERN_C extern "C"
#else
#define FS_EXTERN_C
#endif

#if defined(FS_BUILDING_LIBRARY)
#define FS_API(ret) FS_EXTERN_C __attribute__((visibility("default"))) ret
#else
#define FS_API(ret) FS_EXTERN_C ret
#endif

/* Highest interface level served; every level 1..FS_MAX_INTERFACE_LEVEL behaves alike. */
#define FS_MAX_INTERFACE_LEVEL 6

typedef struct FS_Environment FS_Environment;
typedef struct FS_Clip FS_Clip;
typedef struct FS_Frame FS_Frame;

/* Value tags (16-bit, high byte 0). */
enum
{
    FS_TAG_VOID = 'v',
    FS_TAG_CLIP = 'c',
    FS_TAG_BOOL = 'b',
    FS_TAG_INT = 'i',
    FS_TAG_FLOAT = 'f',
    FS_TAG_STRING = 's',
    FS_TAG_ARRAY = 'a',
    FS_TAG_ERROR = 'e'
};

/* 16 bytes, passed by value in two integer registers. Read only the payload member of the tag;
 * the count is meaningful only for FS_TAG_ARRAY. */
typedef struct FS_Value
{
    int16_t type;
    int16_t array_size;
    union {
        void *clip;
        char boolean;
        int32_t integer;
        float floating_pt;
        const char *string;
        const struct FS_Value *array;
        int64_t longlong;
        double double_pt;
    } d;
} FS_Value;

/* 48 bytes. */
typedef struct FS_VideoInfo
{
    int32_t width;
    int32_t height;
    uint32_t fps_numerator;
    uint32_t fps_denominator;
    int32_t num_frames;
    int32_t pixel_type;
    int32_t audio_samples_per_second;
    int32_t sample_type;
    int64_t num_audio_samples;
    int32_t nchannels;
    int32_t image_type;
} FS_VideoInfo;

/* pixel_type values */
#define FS_CS_YV12 ((int32_t)0xA0000008u)
#define FS_CS_I420 ((int32_t)0xA0000010u)
#define FS_CS_BGR32 ((int32_t)0x50000002u)
/* 4:2:0 with 16-bit little-endian samples; 10-bit video is served at that scale (value << 6). */
#define FS_CS_YUV420P16 ((int32_t)0xA0010008u)

/* image_type bits. AssumeTFF()/AssumeBFF() set the parity bit together with FS_IT_FIELDBASED: frames stay
 * whole (two interleaved fields each), but x264 only encodes interlaced when it sees the field-based bit,
 * and then invokes "Weave", which clears that bit and keeps the parity. */
#define FS_IT_BFF 1
#define FS_IT_TFF 2
#define FS_IT_FIELDBASED 4

/* plane ids */
#define FS_PLANAR_Y 1
#define FS_PLANAR_U 2
#define FS_PLANAR_V 4
#define FS_PLANAR_ALIGNED 8

/* Environment. Creation never returns NULL; a failure shows in avs_get_error. */
FS_API(FS_Environment *) avs_create_script_environment(int version);
FS_API(const char *) avs_get_error(FS_Environment *env);
FS_API(void) avs_delete_script_environment(FS_Environment *env);
FS_API(int) avs_function_exists(FS_Environment *env, const char *name);
/* args are borrowed; the result is owned by the caller (release it with avs_release_value). */
FS_API(FS_Value) avs_invoke(FS_Environment *env, const char *name, FS_Value args, const char **arg_names);
FS_API(void) avs_release_value(FS_Value value);

/* Clips: avs_take_clip adds a reference, avs_release_clip drops one. */
FS_API(FS_Clip *) avs_take_clip(FS_Value value, FS_Environment *env);
FS_API(void) avs_release_clip(FS_Clip *clip);
FS_API(const FS_VideoInfo *) avs_get_video_info(FS_Clip *clip);
/* A new frame reference, or NULL with avs_clip_get_error set. */
FS_API(FS_Frame *) avs_get_frame(FS_Clip *clip, int n);
FS_API(const char *) avs_clip_get_error(FS_Clip *clip);

/* Frames stay valid until released. */
FS_API(void) avs_release_video_frame(FS_Frame *frame);
FS_API(int) avs_get_pitch_p(const FS_Frame *frame, int plane);
FS_API(const uint8_t *) avs_get_read_ptr_p(const FS_Frame *frame, int plane);
/* Our additions for clients that need the plane size (the viewer). */
FS_API(int) avs_get_row_size_p(const FS_Frame *frame, int plane);
FS_API(int) avs_get_height_p(const FS_Frame *frame, int plane);
FS_API(int) avs_is_yuv420p16(const FS_VideoInfo *vi);

/* Plugins.
 *
 * LoadPlugin("file.so") dlopen()s the file and calls its entry FS_PLUGIN_INIT_NAME:
 *     const char *clipwright_plugin_init(FS_Environment *env, const FS_PluginApi *api);
 * which registers the plugin's functions with api->add_function and returns NULL, or an error text.
 * The plugin links nothing of ours: everything it needs comes through the table.
 *
 * Parameter lists are blank-separated "name:type" items, type one of c b i f s, with a trailing '?' for
 * optional ones: "source:s threads:i? cache:b?". Arguments may be passed in order or by name.
 * apply() receives an array value with one element per declared parameter, in declared order; an
 * argument not given has tag FS_TAG_VOID. It returns an owned value: a clip from new_source_clip,
 * any plain value, or new_error's error value.
 *
 * A source clip calls get_frame(source, n, frame, error, error_size) to fill a writable frame of the
 * declared format (planes from avs_get_write_ptr_p/avs_get_pitch_p); it returns 0 on success, else
 * writes a message to error. Calls are serialised per clip, but may come from any thread.
 * free_source(source) runs once, when the last reference to the clip is gone. */
#define FS_PLUGIN_INIT_NAME "clipwright_plugin_init"
#define FS_PLUGIN_API_VERSION 1

typedef FS_Value (*FS_ApplyFunction)(FS_Environment *env, FS_Value args, void *user_data);
typedef int (*FS_SourceGetFrame)(void *source, int n, FS_Frame *frame, char *error, size_t error_size);
typedef void (*FS_SourceFree)(void *source);

typedef struct FS_PluginApi
{
    int version; /* FS_PLUGIN_API_VERSION */
    int (*add_function)(FS_Environment *env, const char *name, const char *params, FS_ApplyFunction apply,
                        void *user_data);
    FS_Value (*new_source_clip)(FS_Environment *env, const FS_VideoInfo *vi, FS_SourceGetFrame get_frame,
                                FS_SourceFree free_source, void *source);
    /* An error value whose text the environment owns. */
    FS_Value (*new_error)(FS_Environment *env, const char *message);
    /* A path named in the script being run, made absolute against that script's folder (env-owned). */
    const char *(*resolve_path)(FS_Environment *env, const char *path);
    uint8_t *(*get_write_ptr_p)(FS_Frame *frame, int plane);
    int (*get_pitch_p)(const FS_Frame *frame, int plane);
    int (*get_row_size_p)(const FS_Frame *frame, int plane);
    int (*get_height_p)(const FS_Frame *frame, int plane);
} FS_PluginApi;

typedef const char *(*FS_PluginInit)(FS_Environment *env, const FS_PluginApi *api);

#endif /* CLIPWRIGHT_FRAMESERVER_H */
