/**
 * \file subout.h
 * \brief libsubout: presents subtitle frames in step with a media player's clock.
 *
 * The player creates up to #SO_MAX_HANDLES instances, registers three callbacks
 * per instance (read the clock, draw a frame, clear a shown frame or
 * everything) and pushes frames. Each instance owns a bounded frame queue and
 * one worker thread that draws each frame when the clock reaches it and clears
 * it again when its time is over.
 *
 * \par Threads and callbacks
 * - Every callback of a running instance is called on that instance's own
 *   worker thread; the final clear of ZQ_SVR_SO_Destroy() runs on the
 *   destroying thread. No lock of the library is held during any callback.
 *   Workers are named <tt>subout-N</tt> (N the slot) and run with the
 *   system's default thread stack (8 MiB with glibc, about 1 MiB on
 *   Android); ZQ_SVR_SO_SetThreadHooks() runs the player's code at each
 *   worker's start and end.
 * - Each callback is called with the user data registered together with it.
 * - A callback may call any function with another instance's handle.
 *   ZQ_SVR_SO_Destroy() and ZQ_SVR_SO_ResetSubBuf() wait for that instance's
 *   worker, so two instances must not destroy or flush each other from their
 *   callbacks (each would wait for the other's callback: a destroy for ever,
 *   a flush for its second).
 * - A callback should not call the library with its own instance's handle.
 *   ZQ_SVR_SO_Destroy() and ZQ_SVR_SO_ResetSubBuf() are refused there (-1 and a
 *   log line): they would wait for the thread they run on. Other calls work,
 *   but wait behind a flush of the same instance running on another thread,
 *   which then runs out its second. From the final clear of a destroy every
 *   call on the destroyed handle fails.
 * - Records passed to a callback are valid only until it returns.
 * - fork(): a child process must not use the library with handles inherited
 *   from its parent (their workers do not exist in the child, and a lock may
 *   have been held at the fork); it may call exec or _exit.
 *
 * \par Results
 * 0 is success and -1 failure unless a function says otherwise. Time stamps
 * are signed milliseconds of the player clock; a clock reading of -1 means
 * "no time". Time stamps, offsets and clock readings may lie at or below 0 (a
 * film that starts before 0, a negative subtitle delay): every rule below
 * works the same on both sides of 0. A frame duration of 0 or 0xFFFFFFFF
 * means "no duration of its own".
 *
 * \par Log lines
 * The library reports through the host's PlayerPrintf() (subout_platform.h):
 * a syslog level, a tag naming the library function, the library's source
 * line and a message. Each function below lists the lines it may write. The
 * catalogue of every line, which are normal operation, what a player does
 * about the others and how a host tells which instance wrote a line, is the
 * table \ref log_lines "Log lines" of the reference (docs/reference.md). The
 * functions name the common lines only so: the rejected-handle lines, level 4
 * <tt>SO_RETURN,invalid handle</tt> (not a handle of this library) or
 * <tt>invalid handle</tt> (no instance in the slot) under the called
 * function's name; level 4 <tt>SO_RETURN,</tt> under the internal name
 * (<tt>SVR_SO_...</tt>) for a call that meets an instance while it is being
 * destroyed; and, from any call or worker, the failure lines of a worker's
 * step, a platform memory function or a POSIX call.
 *
 * \par Timing
 * Each function and callback states its timing in one paragraph. The rules in
 * detail (how often the clock is read, a lone frame's wait, frames without a
 * duration of their own, other speeds, what deadline mode promises, what a
 * notify does, how long a flush takes) are the section \ref timing "Timing"
 * of docs/integration.md.
 */
#ifndef SUBOUT_H
#define SUBOUT_H

#include <stdint.h>

#include "subout_version.h" /* SUBOUT_VERSION_MAJOR, _MINOR, _PATCH, _STRING */

#ifdef __cplusplus
extern "C" {
#endif

/** Marks the exported functions (default visibility). */
#if defined(_WIN32)
#define SO_API
#else
#define SO_API __attribute__((visibility("default")))
#endif

/* ---- Handles and limits ------------------------------------------------ */

/** Upper 16 bits of every handle; the lower 16 bits are the slot index. */
#define SO_HANDLE_MAGIC 0xAFBFu
/** Number of instances that may exist at once; handles are 0xAFBF0000..0xAFBF001F. */
#define SO_MAX_HANDLES 32
/** Byte limit of an instance's queue (payload bytes; the count does not
 *  wrap). A frame is taken while fewer than #SO_QUEUE_MAX_FRAMES frames are
 *  queued, whatever their sizes, or while the queued payloads add up to less
 *  than this limit, up to #SO_QUEUE_HARD_MAX_FRAMES frames; a same-pts merge
 *  is refused when the merged frame would exceed this limit. So the limits
 *  bound the number of frames, not their total size: with frames of at most
 *  L payload bytes a queue holds at most the larger of 20 x L and
 *  2 MiB - 1 + L of payload, plus about 1.1 KiB per frame (2.2 MiB for 2000
 *  tiny frames), and the frame the worker presents is held besides. Worst
 *  cases with these defaults: 20 frames of 50 MiB (1000 MiB, and one more of
 *  50 MiB being presented), or 2000 frames of up to 1 KiB (about 4.2 MiB). A
 *  player that sends large bitmaps bounds the memory by the size it sends. */
#define SO_QUEUE_MAX_BYTES 0x200000u
/** Frame limit of an instance's queue (see #SO_QUEUE_MAX_BYTES). */
#define SO_QUEUE_MAX_FRAMES 20u
/** Whatever the frame sizes, a queue never holds more than this factor times
 *  its frame limit (at least this factor) frames. Each frame costs about
 *  1.1 KiB besides its payload, so a flood of empty or tiny frames holds about
 *  2.2 MiB at most. */
#define SO_QUEUE_FRAME_CAP_FACTOR 100u
/** Most frames an instance's queue holds, whatever their sizes (2000). */
#define SO_QUEUE_HARD_MAX_FRAMES (SO_QUEUE_FRAME_CAP_FACTOR * SO_QUEUE_MAX_FRAMES)
/** Smallest byte limit SoQueueInit() accepts. */
#define SO_QUEUE_MIN_BYTES 1024u
/** Entries in an instance's list of shown frames awaiting their clear; when
 *  it is full, the oldest entry not yet cleared is dropped without a clear. */
#define SO_CLEAR_LIST_SIZE 512

/* ---- Timing rules (ms of the player clock) ------------------------------
 * The numbers the worker presents by, for a player that mirrors its rules
 * (for example to tell which frames a seek will drop). */

/** The worker reads the clock this often while a frame waits for its due
 *  time or a shown frame for its clear (with nothing queued: see SoGetPtsCb). */
#define SO_POLL_MS 30
/** A frame is drawn once the clock is at most this far before its due time
 *  (pts + offset). */
#define SO_DUE_MARGIN_MS 20
/** A shown frame is cleared this far before pts + offset + duration (a
 *  duration below this: at once). */
#define SO_CLEAR_MARGIN_MS 30
/** A frame without a duration of its own is dropped undrawn when the next
 *  queued frame is due within this; its derived duration ends this far
 *  before the next frame's due time. */
#define SO_LOOK_AHEAD_MS 30
/** Longest display duration derived for a frame without one of its own. */
#define SO_MAX_DERIVED_DURATION_MS 10000u
/** Display duration of a frame without one of its own when no next frame is
 *  queued. */
#define SO_NO_NEXT_DURATION_MS 2000u
/** Duration of the entries that clear everything (see SoClearInfo). */
#define SO_CLEAR_ALL_DURATION_MS 30u
/** A clock reading more than this below the previous one, while a frame
 *  waits and without a flush, is taken as a seek back (see SoGetPtsCb). */
#define SO_JUMP_BACK_MS 5000

/* ---- Records ----------------------------------------------------------- */

/** Frame kind 0, a bitmap: desc is kept whole; desc[0] == 1 clears the
 *  display before drawing. ZQ_SVR_SO_SendData() refuses kinds other than 0, 1
 *  and 2; SoQueuePut() stores such a frame as an all-zero record without
 *  payload and never merges it. */
#define SO_FRAME_KIND_BITMAP 0u
/** Frame kind 1, text: desc[0..4] kept; the payload arrives zero-terminated. */
#define SO_FRAME_KIND_TEXT 1u
/** Frame kind 2, other data: desc[0..2] kept; the payload arrives
 *  zero-terminated; it has no clear words, so its clear means "everything". */
#define SO_FRAME_KIND_OTHER 2u

/** Size of SoSubFrame::desc in bytes. */
#define SO_FRAME_DESC_BYTES 1060
/** Size of SoSubFrame::desc in 32-bit words (265). */
#define SO_FRAME_DESC_WORDS (SO_FRAME_DESC_BYTES / 4)
/** Word index in desc of the four clear words of a bitmap frame. */
#define SO_BITMAP_CLEAR_WORD 258

/**
 * One subtitle frame. The player fills it for ZQ_SVR_SO_SendData() (the
 * library copies record and payload during the call and keeps no pointer to
 * them), and the draw callback receives the library's copy, valid only during
 * the callback.
 *
 * On 32-bit ARM the layout is fixed at 1088 bytes: kind 0, pts 8, duration 16,
 * dataLen 20, data 24, desc 28. On 64-bit targets the fields keep their order
 * and widths and the natural alignment (data is 8 bytes wide there).
 *
 * \par Payload
 * The payload bytes are passed through unchanged: the library never reads or
 * converts them (UTF-8 is recommended for text). For kinds 1 and 2 the copy
 * handed to the draw callback has a zero byte at data[dataLen], behind the
 * payload and not counted in dataLen; with dataLen 0, data points at that zero
 * byte. Kind-0 payloads get no terminator. A frame merged from two of the
 * same pts carries the newer payload followed directly by the older one.
 *
 * \par desc words
 * What the library keeps of desc, and reads itself; every other word arrives
 * as 0 in the draw callback:
 * - kind 0: keeps all 265 words. Reads desc[0] (1: clear the display before
 *   drawing) and desc[258..261], the four clear words handed to the clear
 *   callback. A kind-0 frame with desc[0] and the four clear words all 0 is an
 *   empty bitmap: it clears the display and is not drawn.
 * - kind 1: keeps desc[0..4]. Reads desc[0..3] as the four clear words;
 *   desc[4] is carried only.
 * - kind 2: keeps desc[0..2], carried only; it has no clear words.
 * - any other kind: refused by ZQ_SVR_SO_SendData(); SoQueuePut() keeps
 *   nothing of it but an all-zero record.
 */
typedef struct SoSubFrame {
    uint32_t kind;     /**< SO_FRAME_KIND_BITMAP, _TEXT or _OTHER */
    uint32_t reserved; /**< alignment gap; ignored on input, 0 in records handed out */
    /** Presentation time stamp, ms of the player clock; the frame is due at
     *  pts plus the instance's offset. */
    int64_t pts;
    /** Display time in ms; 0 or 0xFFFFFFFF: no duration of its own (the
     *  library derives one from the next frame, see ZQ_SVR_SO_SendData()). */
    uint32_t duration;
    /** Payload length in bytes; in the draw callback the stored length, the sum
     *  of both parts for a merged frame. */
    uint32_t dataLen;
    /** Payload. On input NULL is allowed only with dataLen 0 (a kind-1 or
     *  kind-2 frame then logs a failed copy and is queued all the same);
     *  ZQ_SVR_SO_SendData() refuses NULL with a dataLen above 0. In the draw
     *  callback it points into the library's copy; kinds 1 and 2 have
     *  data[dataLen] == 0. */
    const uint8_t *data;
    uint32_t desc[SO_FRAME_DESC_WORDS]; /**< kind-specific descriptor, see above */
} SoSubFrame;

/**
 * What the clear callback receives for one shown frame (or for a clear of
 * everything). 56 bytes on 32-bit ARM: info 0, clearPts 16, pts 24, duration
 * 32, savedDuration 40, savedPts 48.
 *
 * \par Clear words
 * info holds the shown frame's four clear words: desc[0..3] of a text frame,
 * desc[258..261] of a bitmap, copied when the frame was sent. The player puts
 * there whatever identifies what it drew (a region, an id).
 *
 * \par Which entries mean "everything"
 * An entry whose four info words are all 0 stands for the whole display: the
 * player removes everything shown. Such entries come from
 * - every kind-2 frame at its end (kind 2 has no clear words);
 * - an empty bitmap (kind 0, desc[0] and its clear words 0), instead of a
 *   draw, and a bitmap with desc[0] == 1, just before it is drawn; both have
 *   pts 0 and duration 30 and are handed out at once (as soon as the clock
 *   reads a time), whatever the clock, the offset and the bitmap's pts;
 * - a kind-0 or kind-1 frame whose clear words the player left at 0.
 *
 * A bitmap without a duration of its own that is followed by another frame
 * within 10 s gets no entry of its own: the next bitmap replaces it (give that
 * one desc[0] = 1 to have the display cleared first).
 *
 * \par pts and duration
 * pts is the frame's pts as sent (the offset is not added). duration is the
 * display time the library used: the frame's own duration, or for a frame
 * without one the time until 30 ms before the next frame is due (at most
 * 10000 ms), or 2000 ms when no next frame was queued (every case:
 * docs/integration.md,
 * \ref timing_derived "Timing: frames without a duration of their own"). The
 * entry is due 30 ms before pts + offset + duration; a text or other frame
 * also clears the oldest waiting entry just before it is drawn. savedPts and
 * savedDuration are the values the library stored when the frame was drawn; in
 * every entry handed out they equal pts and duration.
 */
typedef struct SoClearInfo {
    uint32_t info[4];       /**< the frame's clear words; all 0 means "everything" */
    int64_t clearPts;       /**< clock reading at which the entry was found due */
    int64_t pts;            /**< time stamp of the shown frame, as sent */
    uint32_t duration;      /**< display duration the library used for it, ms */
    uint32_t reserved1;     /**< always 0 */
    uint32_t savedDuration; /**< duration stored with the entry; equals duration */
    uint32_t reserved2;     /**< always 0 */
    int64_t savedPts;       /**< time stamp stored with the entry; equals pts */
} SoClearInfo;

/* ---- Callbacks (called on the instance's worker thread, no lock held) --- */

/**
 * Clock callback: reads the player's playback time.
 *
 * Called on the worker thread: in polling mode (the default) every 30 ms of
 * real time while a frame waits for its time; with nothing queued, at each
 * pass of the worker (every 10 ms, or 200 ms while only one frame arrived
 * since the create or flush) while a shown frame awaits its clear; in
 * #SO_SCHEDULE_DEADLINE mode mostly when something is due (docs/integration.md,
 * \ref timing_reads "Timing: when the clock is read"). Keep it cheap and never
 * block. A reading more than 5000 below the previous one taken while a frame
 * waited counts as a seek without a flush: the waiting frame and the queued
 * frames due after the new reading (pts plus the offset) are dropped, and the
 * clear callback is called with NULL. The first reading after a create or a
 * flush has no previous one, so it is never such a jump, however far below 0
 * it lies.
 *
 * \param userData the pointer registered with it (ZQ_SVR_SO_RegGetPtsCb())
 * \param pts      receives the current playback time in ms, or -1 while there
 *                 is none (nothing is drawn or cleared until there is)
 */
typedef void (*SoGetPtsCb)(void *userData, int64_t *pts);
/**
 * Draw callback: shows a frame that is due now.
 *
 * Called on the worker thread. A slow callback delays every later frame of
 * the instance, flushes and destroys.
 *
 * \param userData the pointer registered with it (ZQ_SVR_SO_RegOnDrawCb())
 * \param frame    the library's copy of the frame, valid only until the
 *                 callback returns: copy what you keep (see SoSubFrame for
 *                 payload and desc)
 * \param reserved always 0
 */
typedef void (*SoOnDrawCb)(void *userData, const SoSubFrame *frame, int32_t reserved);
/**
 * Clear callback: removes what was shown.
 *
 * Called on the worker thread, except for the last call of a destroy, which
 * runs on the destroying thread.
 *
 * \param userData the pointer registered with it (ZQ_SVR_SO_RegOnDrawCb())
 * \param entry    one shown frame to remove, valid only until the callback
 *                 returns; an entry whose info words are all 0 stands for the
 *                 whole display (see SoClearInfo). NULL: remove everything
 *                 shown; it follows every flush (the player's, or the
 *                 library's own after a backwards jump) and ends every destroy.
 */
typedef void (*SoOnClearCb)(void *userData, const SoClearInfo *entry);

/* ---- Library set-up ---------------------------------------------------- */

/**
 * Prepares the handle table; call once before anything else. A second call
 * changes nothing.
 *
 * Thread rule: not safe against any other call of the library. Cost: constant.
 * Logs nothing.
 * \return always 0
 */
SO_API int32_t ZQ_SVR_SO_Init(void);
/**
 * Forgets the handle table; call last, after every instance was destroyed.
 * Live instances are not stopped (their workers keep running on memory the
 * library no longer reaches). A destroy still under way goes on and frees
 * only its own instance, also when Init and Create meanwhile put a new
 * instance in its slot.
 *
 * Thread rule: not safe against any other call of the library. Cost: constant.
 * Logs nothing.
 * \return always 0
 */
SO_API int32_t ZQ_SVR_SO_DeInit(void);
/**
 * Tells which library was loaded: its #SUBOUT_VERSION_NUMBER (0xMMmmpp), which
 * may differ from the macro of the headers a player was built with. A player
 * built against version 1.1 or later may refuse a library whose major number
 * differs or whose minor number is older than the headers'. Added in 1.1.0:
 * a library before 1.1.0 does not export it.
 *
 * Thread rule: any thread, at any time, also before ZQ_SVR_SO_Init() and
 * after ZQ_SVR_SO_DeInit(). Cost: constant. Logs nothing.
 * \return the loaded library's version, (major << 16) | (minor << 8) | patch
 */
SO_API uint32_t ZQ_SVR_SO_GetVersion(void);

/* ---- Worker threads (process-wide) ------------------------------------- */

/**
 * Thread hook: called on an instance's worker thread when it starts or ends
 * (see ZQ_SVR_SO_SetThreadHooks()).
 *
 * \param userData the pointer given to ZQ_SVR_SO_SetThreadHooks() with it
 * \param handle   the instance whose worker runs the hook
 */
typedef void (*SoThreadCb)(void *userData, uint32_t handle);

/**
 * Sets the hooks that the workers of instances created from now on run at
 * their start and end, for example to attach each worker to a Java VM and
 * detach it again (docs/integration.md, "On Android").
 *
 * Each worker thread is named <tt>subout-N</tt>, N the instance's slot (the
 * handle's lower 16 bits), before its onStart runs. onStart runs on the new
 * worker before its first callback; onStop on the worker after its last
 * callback, right before the thread ends, also when the instance is
 * destroyed before it ever called back. So every callback made on a worker
 * runs between that worker's onStart and onStop. The one callback that runs
 * elsewhere, the final clear of ZQ_SVR_SO_Destroy(), runs on the destroying
 * thread after the worker's onStop. Both hooks run with no lock of the library
 * held, get the userData given here with them and the instance's handle, and
 * must not call the library. A NULL hook is not called: NULL for both means
 * no hooks, as before the first call.
 *
 * Each create takes the hooks set at that moment for its worker: instances
 * that exist keep theirs until they are destroyed, and the userData must stay
 * valid until they are.
 *
 * Thread rule: any thread, at any time, also before ZQ_SVR_SO_Init(); call it
 * before creating the instances it is meant for (a create running at the same
 * time starts its worker with either the old or the new hooks). Cost:
 * constant, a short lock. Logs nothing. Added in 1.2.0: a library before 1.2.0
 * does not export it.
 *
 * \param onStart  called on each new worker before its first callback, or NULL
 * \param onStop   called on each worker after its last callback, or NULL
 * \param userData passed to both
 * \return always 0
 */
SO_API int32_t ZQ_SVR_SO_SetThreadHooks(SoThreadCb onStart, SoThreadCb onStop, void *userData);

/* ---- Instances (any thread, between Init and DeInit) -------------------- */

/**
 * Creates an instance and starts its worker.
 *
 * A handle names a slot: after ZQ_SVR_SO_Destroy() the same value may name
 * the next instance, so never use a handle after destroying it. The lowest
 * free slot is taken.
 *
 * Thread rule: any thread, also from callbacks. Cost: one allocation of about
 * 40 KiB and a thread with the default stack size; no wait.
 *
 * Log lines (\ref log_lines "catalogue"): level 4
 * <tt>no more so handle to use!</tt> (tag <tt>ExistUnUsedHandle</tt>) when
 * every slot is taken; level 4 <tt>SO_RETURN,</tt> (tag <tt>SVR_SO_Create</tt>)
 * on each refusal before the queue is made; level 2 <tt>pthread_create error N</tt> (tag
 * <tt>SVR_SO_Create</tt>) when the worker cannot start.
 *
 * \param handle receives the new handle, written on success only
 * \return 0, or -1 when ZQ_SVR_SO_Init() was not called, handle is NULL, all
 *         #SO_MAX_HANDLES slots are in use, memory runs out or the worker
 *         thread cannot be started
 */
SO_API int32_t ZQ_SVR_SO_Create(uint32_t *handle);
/**
 * Destroys an instance: stops and joins its worker, calls the clear callback
 * once with NULL on the calling thread, and frees everything, queued frames
 * included.
 *
 * Every call on the handle made after the destroy began fails; no callback of
 * the instance runs after it returns.
 *
 * Thread rule: any thread except the instance's own worker (its callbacks).
 * No lock of the library is held while it waits or calls the clear callback.
 * Cost: wakes the worker at once and blocks until its current callback
 * returns, then runs the final clear.
 *
 * Log lines (\ref log_lines "catalogue"): the rejected-handle lines; level 4
 * <tt>SO_RETURN,</tt> (tag <tt>SVR_SO_Destroy</tt>) when another destroy of
 * the handle is under way; level 2 <tt>refused: called on the instance's own
 * worker thread</tt>.
 *
 * \param handle the instance
 * \return 0, or -1 for a rejected handle, an instance already being
 *         destroyed, or a call from the instance's own worker thread
 */
SO_API int32_t ZQ_SVR_SO_Destroy(uint32_t handle);

/* ---- Calls on a live instance (any thread; calls on one handle are
 *      serialised, calls on different handles run in parallel) ---------- */

/**
 * Registers the clock callback and its user data.
 *
 * The pair replaces an earlier one from the worker's next clock reading on,
 * even while a frame waits. Register it, and the draw and clear callbacks,
 * before the first ZQ_SVR_SO_SendData(): every frame the worker takes while
 * no clock is registered is discarded undrawn, with no callback and no log
 * line, and the next one is taken 10 ms later. So frames sent before the
 * clock are all discarded, the second and later ones as much as the first,
 * unless the clock is registered before the worker takes them (a lone first
 * frame after its wait, see ZQ_SVR_SO_SendData(); the others at once).
 *
 * Thread rule: any thread; serialised with the other calls on the handle.
 * Cost: constant, a lock. Log lines (\ref log_lines "catalogue"): the
 * rejected-handle lines; level 4 <tt>SO_RETURN,</tt> (tag
 * <tt>SVR_SO_RegGetPtsCb</tt>) for a NULL callback.
 *
 * \param handle   the instance
 * \param getPtsCb the clock callback, required (not NULL)
 * \param userData passed to every call of getPtsCb; may be NULL
 * \return 0, or -1 for a rejected handle or a NULL getPtsCb
 */
SO_API int32_t ZQ_SVR_SO_RegGetPtsCb(uint32_t handle, SoGetPtsCb getPtsCb, void *userData);
/**
 * Registers the draw and clear callbacks and their one user datum; the three
 * are replaced as a whole.
 *
 * Thread rule: any thread; serialised with the other calls on the handle.
 * Cost: constant, a lock. Log lines (\ref log_lines "catalogue"): the
 * rejected-handle lines; level 4 <tt>SO_RETURN,</tt> (tag
 * <tt>SVR_SO_RegOnDrawCb</tt>) for a NULL callback.
 *
 * \param handle    the instance
 * \param onDrawCb  the draw callback, required (not NULL)
 * \param onClearCb the clear callback, required (not NULL)
 * \param userData  passed to every call of both; may be NULL
 * \return 0, or -1 for a rejected handle or a NULL callback (nothing changes)
 */
SO_API int32_t ZQ_SVR_SO_RegOnDrawCb(uint32_t handle, SoOnDrawCb onDrawCb, SoOnClearCb onClearCb,
                                     void *userData);
/**
 * Tells whether the draw and clear callbacks are registered.
 *
 * Thread rule: any thread; serialised with the other calls on the handle.
 * Cost: constant, a lock. Log lines (\ref log_lines "catalogue"): the
 * rejected-handle lines.
 *
 * \param handle the instance
 * \return 1 when both are registered, else 0 (also for a rejected handle)
 */
SO_API int32_t ZQ_SVR_SO_IsRegOnDrawCb(uint32_t handle);
/**
 * Sets the timing offset added to every frame's time stamp; it applies to
 * queued and shown frames too, from the worker's next step on. A frame being
 * drawn is judged whole with the offset it was found due with; its clear
 * entry carries its pts as sent and ends by the new offset. May be called
 * from the draw callback (a delay key pressed as a subtitle appears).
 *
 * Thread rule: any thread; serialised with the other calls on the handle.
 * Cost: constant. Log lines (\ref log_lines "catalogue"): the rejected-handle
 * lines.
 *
 * \param handle the instance
 * \param offset ms; positive shows later, negative earlier; any value
 * \return 0, or -1 for a rejected handle
 */
SO_API int32_t ZQ_SVR_SO_SetOffset(uint32_t handle, int64_t offset);
/**
 * Reads how many frames are queued, not counting the one being presented.
 *
 * Thread rule: any thread; serialised with the other calls on the handle.
 * Cost: constant, short locks. Log lines (\ref log_lines "catalogue"): the
 * rejected-handle lines; level 4 <tt>SO_RETURN,</tt> (tag
 * <tt>SVR_SO_GetSubNumInBuff</tt>) for a NULL count.
 *
 * \param handle the instance
 * \param count  receives the number of queued frames
 * \return 0, or -1 for a rejected handle or a NULL count
 */
SO_API int32_t ZQ_SVR_SO_GetSubNumInBuff(uint32_t handle, uint32_t *count);
/**
 * Flushes queue and shown frames, as after a seek: asks the worker to drop
 * every queued frame and empty its list of shown frames, and waits for it to
 * confirm.
 *
 * The offset and the callbacks stay. On a seek: stop sending, call this,
 * move the clock, then send from the new position.
 *
 * The worker confirms the flush and then calls the clear callback with NULL;
 * this call returns once the confirmation has woken it. The two go on at once
 * on two threads, so either may come first (mostly the clear: the figures
 * measured are in docs/integration.md,
 * \ref timing_flush "Timing: how long a flush takes"). Take the first clear of
 * everything after the call, before or after its return, as this flush's.
 * Frames sent after it returned are dropped only by a later flush (the
 * player's, or the library's own after a backwards jump). If the second runs
 * out (a callback blocks the worker), the flush still happens later and takes
 * frames sent meanwhile with it.
 *
 * Thread rule: any thread except the instance's own worker (its callbacks).
 * Cost: wakes the worker at once and blocks until it confirms, when the worker
 * idles or a frame waits for its time: about 30 to 200 µs, in both modes,
 * rarely past 1 ms on a loaded or emulated machine
 * (\ref timing_flush "the figures"); when the worker is inside a callback,
 * until that callback returns; at most one second. Every other call on the
 * handle waits meanwhile; calls on a handle take their turns in the order they
 * arrive, so a stream of flushes from other threads delays a waiting call by
 * the flushes queued before it, never for good.
 *
 * Log lines (\ref log_lines "catalogue"): level 4
 * <tt>sem_timedwait ret = 0</tt> on every confirmed flush (normal),
 * <tt>sem_timedwait ret = -1</tt> when the second ran out; level 2
 * <tt>refused: called on the instance's own worker thread</tt>; the
 * rejected-handle lines.
 *
 * \param handle the instance
 * \return 0 whether or not the worker confirmed in time; -1 for a rejected
 *         handle or a call from the instance's own worker thread
 */
SO_API int32_t ZQ_SVR_SO_ResetSubBuf(uint32_t handle);
/**
 * Queues a copy of a frame and its payload for presentation.
 *
 * When the newest queued frame is of kind 1 or 2 and has the same pts, the
 * two are merged into one queued frame: the new record with the new payload
 * followed by the older one.
 *
 * Timing: the frame is drawn when the clock comes within 20 ms of pts + offset
 * and cleared 30 ms before pts + offset + duration (see SoClearInfo); in
 * #SO_SCHEDULE_DEADLINE mode at pts + offset and at pts + offset + duration
 * themselves (ZQ_SVR_SO_SetSchedule()). A frame whose time is over when the
 * worker takes it is dropped undrawn (which of them log it: the
 * <tt>ptstoo late</tt> line of the catalogue). A frame without a duration of
 * its own lasts until 30 ms before the next queued frame is due (at most
 * 10000 ms; 2000 ms when none is queued), or is dropped undrawn when that one
 * is due within about 60 ms. In polling mode a lone frame after a create or a
 * flush is taken only after a wait of 100 ms (so it is drawn 100 to 200 ms
 * after it was sent), and the margins are in player ms while the clock is
 * read every 30 ms of real time, so faster playback draws and clears later
 * (at 2x up to 40 and 30 ms). The rules in detail, with every case of a frame without a
 * duration: docs/integration.md,
 * \ref timing_derived "Timing: frames without a duration of their own",
 * \ref timing_lone_frame "a lone frame waits" and
 * \ref timing_speeds "other speeds".
 *
 * Thread rule: any thread; serialised with the other calls on the handle.
 * Cost: one allocation and a copy of the payload (of both payloads for a
 * merge); no wait for the worker.
 *
 * Log lines (\ref log_lines "catalogue") of normal operation: level 4
 * <tt>SO_QueuePut, find same PTS in two different frames, Merge them!</tt> on
 * every merge; level 6 <tt>get second sub frame, exit pthread wait!</tt> on
 * the second frame after a create or flush. A kind-1 or kind-2 frame with data
 * NULL and dataLen 0 is queued with level 3 <tt>[SoInitNode:LINE] memcpy_s
 * failed</tt>. The refusals are listed under the result.
 *
 * Without reading the log: a frame of kind 0-2 whose data holds its dataLen
 * bytes is well formed, and ZQ_SVR_SO_GetSubNumInBuff() fails only for a
 * handle that is not live. So a well-formed frame refused on a live handle met
 * a full queue, a merge beyond the byte limit (or, rarely, no memory): retry
 * it a bounded number of times.
 *
 * \param handle the instance
 * \param frame  the frame; the library copies it and its payload during the
 *               call and keeps no pointer to either
 * \return 0 when queued. -1 has five causes, and only the first two pass
 *         with time:
 *         - Full queue: both queue limits reached, or
 *           #SO_QUEUE_HARD_MAX_FRAMES frames queued. Not logged. Keep the
 *           frame and send it again later.
 *         - Merge beyond the byte limit: the newest queued frame has the same
 *           pts and the two payloads together exceed #SO_QUEUE_MAX_BYTES.
 *           Level 4 <tt>SO_RETURN,merged frame beyond the byte limit (N
 *           bytes)</tt> under <tt>SoQueuePut</tt>; the queued frame stays.
 *           Sent again once the worker took the queued frame, it is queued
 *           by itself.
 *         - Handle not live (never created, or destroyed): the rejected-handle
 *           lines under the tag <tt>ZQ_SVR_SO_SendData</tt>. Never retry.
 *         - Malformed frame, refused again every time: frame NULL
 *           (<tt>SO_RETURN,</tt> under <tt>SVR_SO_SendData</tt>); a kind other
 *           than 0, 1, 2 (<tt>SO_RETURN,unsupported frame kind KIND</tt> under
 *           <tt>SVR_SO_SendData</tt>); data NULL with dataLen above 0
 *           (<tt>SO_RETURN,data is NULL but dataLen is not 0 (N bytes)</tt>
 *           under <tt>SoQueuePut</tt>); a dataLen no block of this target can
 *           hold (<tt>SO_RETURN,frame too large for a node (N bytes)</tt> under
 *           <tt>SoQueuePut</tt>). All at level 4.
 *         - No memory: level 4 <tt>SO_RETURN,no memory for the frame (N
 *           bytes)</tt> or <tt>... for the merge buffer ...</tt> under
 *           <tt>SoQueuePut</tt>. May pass later.
 */
SO_API int32_t ZQ_SVR_SO_SendData(uint32_t handle, const SoSubFrame *frame);

/* ---- Scheduling (any thread, also from callbacks; never waits) ---------- */

/** Scheduling mode of ZQ_SVR_SO_SetSchedule(): the worker reads the clock
 *  every 30 ms while something waits, draws up to 20 ms before a frame's due
 *  time and clears up to 30 ms before its end. The default of every instance. */
#define SO_SCHEDULE_POLL 0u
/** Scheduling mode of ZQ_SVR_SO_SetSchedule(): the worker predicts from the
 *  clock's readings when the next frame is due or the next clear is owed,
 *  sleeps until that moment and wakes at once on a send, a flush, an offset
 *  change, a notify or a destroy. Same presentation rules as
 *  #SO_SCHEDULE_POLL, aimed at the due time and the end themselves. */
#define SO_SCHEDULE_DEADLINE 1u

/**
 * Chooses when the instance's worker reads the clock: #SO_SCHEDULE_POLL (the
 * default) or #SO_SCHEDULE_DEADLINE.
 *
 * Both modes apply the same rules at every clock reading (due and clear
 * margins, look-ahead and supersede, late drops, derived durations, the
 * backwards-jump flush, flush confirmation, destroy); only the moments at
 * which the worker reads the clock differ.
 *
 * Timing: in deadline mode the worker learns the rate, offset and step of the
 * player clock from its readings and sleeps until the next frame's due time or
 * the next clear's end as predicted from them, capped so that it still reads
 * the clock now and then. It is never worse than polling: while the model is
 * unproven the rules are applied to a reading taken at least as often as
 * polling would, and a draw is never held once the reading itself shows the
 * due time. Once the model predicts (from about 50 ms of readings after a
 * create, a flush, a mode change or a notified change; about 150 ms for a rate
 * other than 1; about a second for a clock in steps coarser than 20 ms, whose
 * step must settle first) a frame taken in time is
 * drawn at its due time and cleared at its end, within about 1 ms of the
 * player clock at 1x (scaled with the rate); rates from 0.2x to at least 32x
 * are learnt (a clock within about 1% of 1x is taken as 1x until its readings
 * span long enough to tell, a few ms late meanwhile), and any 64-bit clock
 * value is timed alike. The player calls
 * ZQ_SVR_SO_NotifyClock() right after its clock changed in a way a steady
 * clock would not; a change it does not notify is seen at the worker's next
 * planned reading, at the latest 1 s later while a frame waits, and from then
 * on handled no later than polling would. A jump back of more than
 * #SO_JUMP_BACK_MS that the player neither flushed nor notified is found at
 * the worker's next reading, in both modes, and the worker's own flush drops
 * the queued frames after the new reading, including frames already re-sent
 * for the new position: a player that seeks back flushes
 * (ZQ_SVR_SO_ResetSubBuf()) before re-sending, or in deadline mode notifies
 * right after the jump. Every promise with its conditions:
 * docs/integration.md, \ref timing_deadline "Timing: deadline mode".
 *
 * The change takes effect at the worker's next step, also while a frame
 * waits. Thread rule: any thread, also from the instance's own callbacks; it
 * takes no lock a flush or a callback holds. Cost: constant, a short lock and
 * a wake-up of the worker.
 *
 * Log lines (\ref log_lines "catalogue"): the rejected-handle lines; level 4
 * <tt>SO_RETURN,</tt> (tag <tt>SVR_SO_SetSchedule</tt>) while the instance is
 * being destroyed; level 4 <tt>SO_RETURN,unknown schedule mode MODE</tt> (tag
 * <tt>SVR_SO_SetSchedule</tt>) for a mode other than the two above.
 *
 * \param handle the instance
 * \param mode   #SO_SCHEDULE_POLL or #SO_SCHEDULE_DEADLINE
 * \return 0, or -1 for a rejected handle or an unknown mode (nothing changes)
 */
SO_API int32_t ZQ_SVR_SO_SetSchedule(uint32_t handle, uint32_t mode);
/**
 * Tells the instance that the player clock just changed in a way a steady
 * clock would not: a pause, a resume, a seek or jump without a flush, a speed
 * change. Call it right after the clock callback returns the new readings.
 *
 * Timing: in deadline mode the worker reads the clock again at once. A notify
 * that comes alone starts its model again at the rate the clock last moved at,
 * provisionally, and the readings after it (half way to each due time or end)
 * learn a new speed; one of a storm only has the next readings check the
 * model. A frame that became due is drawn, and a jump back flushed,
 * without delay. A clock that stands after a notify
 * is not read again until the next notify or another event (at most once a
 * second). In polling mode it is accepted and changes nothing (the worker
 * reads the clock every 30 ms anyway). In detail: docs/integration.md,
 * \ref timing_notify "Timing: what a notify does".
 *
 * Thread rule: any thread, also from the instance's own callbacks; never
 * waits for the worker or for a flush. Cost: constant: a counter and a
 * wake-up; a storm of calls, from any number of threads, costs the worker at
 * most one clock reading per 2 ms for the notifies, and never delays a draw
 * while the clock goes on as before.
 *
 * Log lines (\ref log_lines "catalogue"): the rejected-handle lines; level 4
 * <tt>SO_RETURN,</tt> (tag <tt>SVR_SO_NotifyClock</tt>) while the instance is
 * being destroyed.
 *
 * \param handle the instance
 * \return 0, or -1 for a rejected handle
 */
SO_API int32_t ZQ_SVR_SO_NotifyClock(uint32_t handle);

/* ---- Statistics (any thread, also from callbacks; never waits) -------- */

/** Size of the first version of SoStats (1.2.0); ZQ_SVR_SO_GetStats() refuses
 *  a smaller size. */
#define SO_STATS_SIZE_V1 144u

/**
 * What an instance did since its create, for a player's statistics page or a
 * field report. The caller sets size to sizeof(SoStats); later versions only
 * add fields at the end, so a player built against an older header gets the
 * fields it knows and one built against a newer header gets those this
 * library has (size tells how many bytes were filled). Counters only grow: a
 * flush does not reset them. 144 bytes, the same layout on 32-bit ARM and on
 * 64-bit targets.
 *
 * How the frames sent end: each accepted send that was not merged becomes
 * one queued frame, which the worker draws once (drawn), drops (droppedLate,
 * superseded, droppedBeforeClock), gives up on a flush, jump or destroy, or
 * takes as an empty bitmap (a clear, not a draw); the rest are still queued.
 */
typedef struct SoStats {
    /** In: sizeof(SoStats) of the caller's header, at least #SO_STATS_SIZE_V1.
     *  Out: the bytes filled. */
    uint32_t size;
    uint32_t schedule; /**< #SO_SCHEDULE_POLL or #SO_SCHEDULE_DEADLINE, as set now */
    uint32_t queued;   /**< frames queued now, as ZQ_SVR_SO_GetSubNumInBuff() counts */
    uint32_t reserved; /**< 0 */
    uint64_t sent;     /**< ZQ_SVR_SO_SendData() calls that returned 0 (merged ones included) */
    uint64_t refused;  /**< ZQ_SVR_SO_SendData() calls on the live handle that returned -1 */
    uint64_t merged;   /**< sends joined to a queued frame of the same pts */
    uint64_t drawn;    /**< draw callbacks */
    /** Clear callbacks with an entry (the NULL clears of flushes and of the
     *  destroy are not counted). */
    uint64_t cleared;
    /** Frames whose time was over when found due: not drawn (a frame without
     *  a duration of its own still gets its clear, see the <tt>ptstoo late</tt>
     *  line). */
    uint64_t droppedLate;
    /** Frames without a duration of their own dropped undrawn because the next
     *  queued frame was due too soon (the first and third rows of the table
     *  in docs/integration.md, \ref timing_derived "Timing: frames without a duration"). */
    uint64_t superseded;
    uint64_t droppedBeforeClock; /**< frames discarded because no clock was registered */
    uint64_t flushes;            /**< ZQ_SVR_SO_ResetSubBuf() flushes the worker served */
    /** Flushes the worker made by itself after a backwards jump of the clock
     *  (the level 2 <tt>pts change</tt> line), unless a player flush took
     *  their place. */
    uint64_t jumpFlushes;
    uint64_t notifies; /**< ZQ_SVR_SO_NotifyClock() calls on the live handle */
    /** Deadline mode: clock readings that broke the worker's model of the
     *  clock (a jump, a speed change, a stand or a resume), learnt from
     *  readings alone, with no ZQ_SVR_SO_NotifyClock() since: each is most
     *  likely a change the player did not notify (a clock too irregular to
     *  predict counts too). Readings while the model is being learnt, or
     *  rests on the rate a notify carried over, are not counted. Always 0 in
     *  polling mode. */
    uint64_t unnotifiedChanges;
    uint64_t clockReads; /**< clock callbacks */
    /** Waits of the worker that ended (by their time or by an event): what
     *  an instance costs in wake-ups. */
    uint64_t wakeups;
    /** How late the last draw callback was entered, in µs after the frame's
     *  due time (pts + offset): the worker's last clock reading less the due
     *  time, plus the monotonic time since that reading. Negative when early
     *  (polling draws up to 20 ms before). 0 before the first draw. */
    int64_t lastDrawLateUs;
    int64_t maxDrawLateUs; /**< the largest of those since create; 0 before the first draw */
} SoStats;

/**
 * Reads an instance's statistics (see SoStats).
 *
 * Each counter is exact and counts events that happened before the call: a
 * send or flush that returned, a callback that was entered. The counters are
 * read one by one while the worker runs, so two of them may stand a moment
 * apart (a draw counted, its lateness not yet).
 *
 * Thread rule: any thread, also from the instance's own callbacks; never
 * waits for the worker, for a flush or for another call on the handle (it
 * takes no lock a flush or a callback holds). Cost: constant, a few dozen
 * loads; the counting itself costs SendData and the worker a few ns per
 * event. Added in 1.2.0: a library before 1.2.0 does not export it (check
 * ZQ_SVR_SO_GetVersion()).
 *
 * Log lines (\ref log_lines "catalogue"): the rejected-handle lines; level 4
 * <tt>SO_RETURN,</tt> (tag <tt>SVR_SO_GetStats</tt>) for a NULL stats or while
 * the instance is being destroyed; level 4 <tt>SO_RETURN,stats size N below
 * the first version's 144</tt> (tag <tt>SVR_SO_GetStats</tt>).
 *
 * \param handle the instance
 * \param stats  receives the statistics; stats->size set by the caller
 * \return 0, or -1 for a rejected handle, a NULL stats or a size below
 *         #SO_STATS_SIZE_V1 (nothing is written then)
 */
SO_API int32_t ZQ_SVR_SO_GetStats(uint32_t handle, SoStats *stats);

/* ---- Frame queue ------------------------------------------------------- */

/**
 * \name Frame queue
 * A bounded, locked FIFO of frame copies with inline payloads: the queue each
 * instance keeps, exported for players that want one of their own with the
 * same record rules. The service calls above already use it (ZQ_SVR_SO_SendData()
 * puts, the worker takes); an instance's own queue is not reachable through
 * these functions, so a player that only presents subtitles never calls them.
 *
 * Thread rule: any function may be called from any thread, except that puts on
 * one queue must come from one thread at a time and SoQueueDeinit() must not
 * race with any other use of the queue. Each call holds the queue's lock for
 * its own work only and never calls back. Every function logs level 4
 * <tt>SO_RETURN,</tt> under its own name for a NULL queue or frame argument
 * (SoQueueReset() under <tt>SoQueueRemove</tt>; SoQueueInit() writes
 * <tt>SO_RETURN,invalid handle</tt>); a failing lock logs level 4
 * <tt>SO call pthread_mutex_lock(QUEUE) failure</tt>.
 * @{
 */

/** Opaque queue. */
typedef struct SoQueue SoQueue;

/**
 * Creates an empty queue.
 *
 * A frame is refused when both limits are reached, or at
 * #SO_QUEUE_FRAME_CAP_FACTOR times maxCount frames (at least that factor).
 * Cost: one allocation. Log lines (\ref log_lines "catalogue"): level 4
 * <tt>SO_RETURN,invalid handle</tt> for a NULL queue, <tt>SO_RETURN,### Queue
 * size is less than 1024!</tt>, <tt>SO_RETURN,### No mem!</tt>.
 *
 * \param maxBytes byte limit of the stored payloads, at least #SO_QUEUE_MIN_BYTES
 * \param maxCount frame limit
 * \param queue    receives the queue, written on success only
 * \return 0, or -1 when queue is NULL, maxBytes is below #SO_QUEUE_MIN_BYTES
 *         or memory runs out
 */
SO_API int32_t SoQueueInit(uint32_t maxBytes, uint32_t maxCount, SoQueue **queue);
/**
 * Frees the queued frames and the queue. Frames taken with SoQueueGet() and
 * not yet given back are not freed: give them back before.
 *
 * Cost: one free per queued frame.
 * \param queue the queue; invalid afterwards
 * \return 0, or -1 for a NULL queue
 */
SO_API int32_t SoQueueDeinit(SoQueue *queue);
/**
 * Frees every queued frame; the limits stay.
 *
 * Cost: one free per queued frame, under the queue's lock.
 * \param queue the queue
 * \return 0, or -1 for a NULL queue
 */
SO_API int32_t SoQueueRemove(SoQueue *queue);
/**
 * Same as SoQueueRemove().
 * \param queue the queue
 * \return 0, or -1 for a NULL queue
 */
SO_API int32_t SoQueueReset(SoQueue *queue);
/**
 * Copies a frame and its payload into the queue.
 *
 * Same-pts merge: when the newest queued frame is of kind 1 or 2, has the
 * same pts and the new frame is of kind 0, 1 or 2 with data not NULL, the two
 * become one frame (the new record, the new payload followed by the older
 * one) and the merge logs level 4 <tt>SO_QueuePut, find same PTS in two
 * different frames, Merge them!</tt>. A merge whose frame would exceed the
 * queue's byte limit is refused (-1, level 4 <tt>SO_RETURN,merged frame
 * beyond the byte limit (N bytes)</tt>) and the queued frame stays as it was;
 * so one merge copies at most the byte limit. A frame of another kind is stored as an
 * all-zero record without payload, never merged, and logs level 2
 * <tt>[SoQueuePut:LINE] SoInitNode failed!</tt>.
 *
 * Cost: one allocation and a copy of the payload (a merge: one more
 * allocation and a copy of both payloads, together at most maxBytes).
 * \param queue the queue
 * \param frame the frame; the caller keeps ownership of it and its payload
 * \return 0, or -1 for a NULL argument; when the queue is full (both limits
 *         reached, or #SO_QUEUE_FRAME_CAP_FACTOR times maxCount frames, at
 *         least that factor, queued: not logged); and, each with a level 4
 *         line as listed at ZQ_SVR_SO_SendData(), for data NULL with dataLen
 *         above 0 (kinds 0-2), a dataLen too large for a block, a merge
 *         beyond maxBytes, or no memory
 */
SO_API int32_t SoQueuePut(SoQueue *queue, const SoSubFrame *frame);
/**
 * Takes the oldest frame out of the queue.
 *
 * Cost: constant, no allocation.
 * \param queue the queue
 * \param frame receives the record; frame->data then points into a node the
 *              caller owns and must give back with SoQueueFree(), once, and
 *              frame->dataLen is the stored length
 * \return 0, or -1 for a NULL argument or an empty queue (the empty queue
 *         logs nothing)
 */
SO_API int32_t SoQueueGet(SoQueue *queue, SoSubFrame *frame);
/**
 * Copies the oldest frame's record without taking it out.
 *
 * Cost: constant.
 * \param queue the queue
 * \param frame receives the record; frame->data points into the queue, stays
 *              valid only while the frame stays queued and must not be passed
 *              to SoQueueFree(). For a merged frame dataLen is its newer part's
 *              length, not the stored length.
 * \return 0, or -1 for a NULL argument or an empty queue (the empty queue
 *         logs nothing)
 */
SO_API int32_t SoQueueGetNodeInfoNotDel(SoQueue *queue, SoSubFrame *frame);
/**
 * Gives back a frame taken with SoQueueGet().
 *
 * Cost: one free.
 * \param queue the queue it was taken from
 * \param frame the record SoQueueGet() filled in
 * \return 0, or -1 for a NULL argument, a frame->data of NULL or a kind other
 *         than 0, 1 or 2 (nothing is freed then)
 */
SO_API int32_t SoQueueFree(SoQueue *queue, SoSubFrame *frame);
/**
 * Drops queued frames whose pts lies after a time, as after a backwards jump
 * of the clock: oldest first, stopping at the first frame older than the ones
 * dropped so far (before the first drop nothing stops the walk, whatever the
 * sign of the time stamps).
 *
 * Cost: one step per frame looked at, a free per frame dropped.
 * \param queue the queue
 * \param pts   frames with a pts above this are dropped
 * \return 0, or -1 for a NULL queue
 */
SO_API int32_t SoQueueResetByPts(SoQueue *queue, int64_t pts);
/**
 * Counts the queued frames.
 *
 * Cost: constant.
 * \param queue the queue
 * \return the number of queued frames; 0xFFFFFFFF for a NULL queue
 */
SO_API uint32_t SoQueueNum(SoQueue *queue);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* SUBOUT_H */
