/*
 * libsubout: presents subtitle frames in step with a media player's clock.
 *
 * The player creates up to SO_MAX_HANDLES instances, registers three callbacks
 * per instance (read the clock, draw a frame, clear a shown frame or
 * everything) and pushes frames. Each instance owns a bounded frame queue and
 * one worker thread that draws each frame when the clock reaches it and clears
 * it again when its time is over.
 *
 * Threads and callbacks:
 *   - Every callback of a running instance is called on that instance's own
 *     worker thread; the final clear of ZQ_SVR_SO_Destroy runs on the
 *     destroying thread. No lock of the library is held during any callback.
 *   - Each callback is called with the user data registered together with it.
 *   - A callback may call any function with another instance's handle.
 *     ZQ_SVR_SO_Destroy and ZQ_SVR_SO_ResetSubBuf wait for that instance's
 *     worker, so two instances must not destroy or flush each other from their
 *     callbacks (each would wait for the other's callback: a destroy for ever,
 *     a flush for its second).
 *   - A callback should not call the library with its own instance's handle.
 *     ZQ_SVR_SO_Destroy and ZQ_SVR_SO_ResetSubBuf are refused there (-1 and a
 *     log line): they would wait for the thread they run on. Other calls work,
 *     but wait behind a flush of the same instance running on another thread,
 *     which then runs out its second. From the final clear of a destroy every
 *     call on the destroyed handle fails.
 *   - Records passed to a callback are valid only until it returns.
 *   - fork(): a child process must not use the library with handles inherited
 *     from its parent (their workers do not exist in the child, and a lock may
 *     have been held at the fork); it may call exec or _exit.
 *
 * Results: 0 is success and -1 failure unless a function says otherwise.
 * Failures are reported through the host's PlayerPrintf log function.
 * Time stamps are signed milliseconds of the player clock; -1 means "no time".
 * A frame duration of 0 or 0xFFFFFFFF means "no duration of its own".
 */
#ifndef SUBOUT_H
#define SUBOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define SO_API
#else
#define SO_API __attribute__((visibility("default")))
#endif

/* ---- Handles and limits ------------------------------------------------ */

/* Upper 16 bits of every handle; the lower 16 bits are the slot index. */
#define SO_HANDLE_MAGIC 0xAFBFu
/* Number of instances that may exist at once; handles are 0xAFBF0000..0xAFBF001F. */
#define SO_MAX_HANDLES 32
/* Queue limits of an instance. A frame is refused when both are reached: more
 * than 20 small frames, or one frame beyond the byte limit, are taken. */
#define SO_QUEUE_MAX_BYTES 0x200000u
#define SO_QUEUE_MAX_FRAMES 20u
/* Whatever the frame sizes, a queue never holds more than this factor times its
 * frame limit (at least this factor) frames: SO_QUEUE_HARD_MAX_FRAMES for an
 * instance. Each frame costs about 1.1 KiB besides its payload, so a flood of
 * empty or tiny frames holds about 2.2 MiB at most. */
#define SO_QUEUE_FRAME_CAP_FACTOR 100u
#define SO_QUEUE_HARD_MAX_FRAMES (SO_QUEUE_FRAME_CAP_FACTOR * SO_QUEUE_MAX_FRAMES)
/* Smallest byte limit SoQueueInit accepts. */
#define SO_QUEUE_MIN_BYTES 1024u
/* Entries in an instance's list of shown frames awaiting their clear. */
#define SO_CLEAR_LIST_SIZE 512

/* ---- Records ----------------------------------------------------------- */

/* Frame kinds. ZQ_SVR_SO_SendData refuses any other value; SoQueuePut stores
 * such a frame as an all-zero record without payload and never merges it. */
#define SO_FRAME_KIND_BITMAP 0u /* desc fully kept; desc[0] == 1 clears first */
#define SO_FRAME_KIND_TEXT 1u   /* desc[0..4] kept; payload zero-terminated */
#define SO_FRAME_KIND_OTHER 2u  /* desc[0..2] kept; payload zero-terminated */

#define SO_FRAME_DESC_BYTES 1060
#define SO_FRAME_DESC_WORDS (SO_FRAME_DESC_BYTES / 4)
/* Word index in desc of the four clear words of a bitmap frame. */
#define SO_BITMAP_CLEAR_WORD 258

/*
 * One subtitle frame. The player fills it for ZQ_SVR_SO_SendData (the library
 * copies record and payload during the call and keeps no pointer to them), and
 * the draw callback receives one that is valid only during the callback.
 *
 * On 32-bit ARM the layout is fixed at 1088 bytes: kind 0, pts 8, duration 16,
 * dataLen 20, data 24, desc 28. On 64-bit targets the fields keep their order
 * and widths and the natural alignment (data is 8 bytes wide there).
 *
 * Parts of desc the library itself reads:
 *   kind 0: desc[0] (1 = clear the display before drawing) and
 *           desc[258..261], the four clear words handed to the clear callback;
 *           a kind-0 frame with all five words 0 is an empty bitmap: it clears
 *           the display and is not drawn.
 *   kind 1: desc[0..3], the four clear words; desc[4] is carried only.
 *   kind 2: desc[0..2] carried only; no clear words.
 * Bytes of desc beyond a kind's part arrive as 0 in the draw callback.
 */
typedef struct SoSubFrame {
    uint32_t kind;       /* SO_FRAME_KIND_* */
    uint32_t reserved;   /* alignment gap; ignored on input, 0 in records handed out */
    int64_t pts;         /* presentation time stamp, ms of the player clock */
    uint32_t duration;   /* display time in ms; 0 or 0xFFFFFFFF: until the next frame */
    uint32_t dataLen;    /* payload length in bytes */
    const uint8_t *data; /* payload; kinds 1 and 2 arrive zero-terminated */
    uint32_t desc[SO_FRAME_DESC_WORDS]; /* kind-specific descriptor */
} SoSubFrame;

/*
 * What the clear callback receives for one shown frame. 56 bytes on 32-bit
 * ARM: info 0, clearPts 16, pts 24, duration 32, savedDuration 40, savedPts 48.
 */
typedef struct SoClearInfo {
    uint32_t info[4];       /* the frame's clear words; all 0 means "everything" */
    int64_t clearPts;       /* clock reading at which the entry was found due */
    int64_t pts;            /* time stamp of the shown frame */
    uint32_t duration;      /* display duration of the shown frame, ms */
    uint32_t reserved1;     /* always 0 */
    uint32_t savedDuration; /* display duration entered with the frame */
    uint32_t reserved2;     /* always 0 */
    int64_t savedPts;       /* time stamp entered with the frame */
} SoClearInfo;

/* ---- Callbacks (called on the instance's worker thread, no lock held) --- */

/* Writes the current playback time (ms) into *pts, or -1 when there is none.
 * Called every 30 ms while a frame waits and on every pass: keep it cheap and
 * never block. A reading more than 5000 below the previous one counts as a
 * seek without a flush (queued frames after it are dropped). */
typedef void (*SoGetPtsCb)(void *userData, int64_t *pts);
/* Shows frame, which is due now; reserved is always 0. Copy what you keep.
 * A slow callback delays every later frame of the instance, flushes and
 * destroys. */
typedef void (*SoOnDrawCb)(void *userData, const SoSubFrame *frame, int32_t reserved);
/* Removes what entry describes; an entry whose info words are all 0 stands for
 * the whole display. entry NULL: removes everything shown; it follows every
 * flush (the player's or the library's own after a backwards jump) and ends
 * every destroy, where it runs on the destroying thread. */
typedef void (*SoOnClearCb)(void *userData, const SoClearInfo *entry);

/* ---- Library set-up ---------------------------------------------------- */

/* Prepares the handle table; call once before anything else. A second call
 * changes nothing. Not thread-safe against any other call. Always 0. */
SO_API int32_t ZQ_SVR_SO_Init(void);
/* Forgets the handle table; call last, after every instance was destroyed and
 * while no other call runs. Live instances are not stopped. Always 0. */
SO_API int32_t ZQ_SVR_SO_DeInit(void);

/* ---- Instances (any thread, between Init and DeInit) -------------------- */

/* Creates an instance and starts its worker; writes its handle to *handle on
 * success only. Fails when all SO_MAX_HANDLES slots are in use. A handle names
 * a slot: after Destroy the same value may name the next instance, so never
 * use a handle after destroying it. */
SO_API int32_t ZQ_SVR_SO_Create(uint32_t *handle);
/* Stops and joins the worker, calls the clear callback once with NULL on the
 * calling thread, frees everything. Waits for the worker's current callback.
 * Every call on the handle made after the destroy began fails. No callback of
 * the instance runs after it returns. Refused (-1) on the instance's own
 * worker thread, i.e. from its own callbacks. */
SO_API int32_t ZQ_SVR_SO_Destroy(uint32_t handle);

/* ---- Calls on a live instance (any thread; calls on one handle are
 *      serialised, calls on different handles run in parallel) ---------- */

/* Registers the clock callback (required, not NULL) and its user data; the pair
 * replaces an earlier one from the worker's next clock reading on, even while
 * a frame waits. Register it, and the draw and
 * clear callbacks, before the first ZQ_SVR_SO_SendData: frames taken while no
 * clock is registered are discarded. */
SO_API int32_t ZQ_SVR_SO_RegGetPtsCb(uint32_t handle, SoGetPtsCb getPtsCb, void *userData);
/* Registers the draw and clear callbacks (both required) and their one user
 * datum; the pair is replaced as a whole. */
SO_API int32_t ZQ_SVR_SO_RegOnDrawCb(uint32_t handle, SoOnDrawCb onDrawCb, SoOnClearCb onClearCb,
                                     void *userData);
/* 1 when draw and clear callbacks are registered, else 0 (also on failure). */
SO_API int32_t ZQ_SVR_SO_IsRegOnDrawCb(uint32_t handle);
/* Sets the timing offset in ms added to every frame's time stamp (positive
 * shows later); applies to queued frames too. */
SO_API int32_t ZQ_SVR_SO_SetOffset(uint32_t handle, int64_t offset);
/* Writes the number of queued frames (not counting the one being presented)
 * to *count. */
SO_API int32_t ZQ_SVR_SO_GetSubNumInBuff(uint32_t handle, uint32_t *count);
/* Flushes queue and shown frames, as after a seek: waits up to one second for
 * the worker to confirm, then returns 0 either way (-1 for a bad handle, and
 * from the instance's own callbacks, which the worker could never confirm).
 * Frames sent after it returned are dropped only by a later flush (the
 * player's, or the library's own after a backwards jump). The clear callback with
 * NULL follows on the worker, possibly after this returns. If the second runs
 * out (a callback blocks the worker), the flush still happens later and takes
 * frames sent meanwhile with it. */
SO_API int32_t ZQ_SVR_SO_ResetSubBuf(uint32_t handle);
/* Queues a copy of *frame and its payload (merged with the newest queued frame
 * when both have the same pts). 0: queued. -1 has four causes, and only the
 * first one passes with time:
 *   - Full queue: both queue limits reached, or SO_QUEUE_HARD_MAX_FRAMES
 *     frames queued. Not logged. Keep the frame and send it again later.
 *   - Handle not live (never created, or destroyed): "invalid handle" under
 *     the tag ZQ_SVR_SO_SendData. Never retry.
 *   - Malformed frame, refused again every time: frame NULL ("SO_RETURN,"
 *     under SVR_SO_SendData); a kind other than 0, 1, 2 ("SO_RETURN,
 *     unsupported frame kind <kind>" under SVR_SO_SendData); data NULL with
 *     dataLen above 0 ("SO_RETURN,data is NULL but dataLen is not 0 (<n>
 *     bytes)" under SoQueuePut); a dataLen no block of this target can hold
 *     ("SO_RETURN,frame too large for a node (<n> bytes)" under SoQueuePut).
 *   - No memory: "SO_RETURN,no memory for the frame (<n> bytes)" or "... for
 *     the merge buffer ..." under SoQueuePut. May pass later.
 * Without reading the log: a frame of kind 0-2 whose data holds its dataLen
 * bytes is well formed, and ZQ_SVR_SO_GetSubNumInBuff fails only for a handle
 * that is not live. So a well-formed frame refused on a live handle met a
 * full queue (or, rarely, no memory): retry it a bounded number of times. */
SO_API int32_t ZQ_SVR_SO_SendData(uint32_t handle, const SoSubFrame *frame);

/* ---- Frame queue -------------------------------------------------------
 * A bounded, locked FIFO of frame copies with inline payloads. Any function may
 * be called from any thread, except that puts on one queue must come from one
 * thread at a time and SoQueueDeinit must not race with any other use. */

typedef struct SoQueue SoQueue;

/* Creates an empty queue in *queue. maxBytes must be at least SO_QUEUE_MIN_BYTES. */
SO_API int32_t SoQueueInit(uint32_t maxBytes, uint32_t maxCount, SoQueue **queue);
/* Frees the queued frames and the queue. Frames taken with SoQueueGet and not
 * yet given back are not freed: give them back before. */
SO_API int32_t SoQueueDeinit(SoQueue *queue);
/* Frees every queued frame; limits stay. */
SO_API int32_t SoQueueRemove(SoQueue *queue);
/* Same as SoQueueRemove. */
SO_API int32_t SoQueueReset(SoQueue *queue);
/* Copies *frame and its payload into the queue (same-pts merge included); the
 * caller keeps ownership of frame. -1 when the queue is full (both limits
 * reached, or SO_QUEUE_FRAME_CAP_FACTOR times maxCount frames, at least that
 * factor, queued: not logged), and, each with a line in the log, for data NULL
 * with dataLen above 0 (kinds 0-2), a dataLen too large for a block, or no
 * memory. A frame of an unsupported kind is queued as an all-zero record. */
SO_API int32_t SoQueuePut(SoQueue *queue, const SoSubFrame *frame);
/* Takes the oldest frame out into *frame; frame->data then points into a node
 * the caller owns and must give back with SoQueueFree, once. -1 when empty. */
SO_API int32_t SoQueueGet(SoQueue *queue, SoSubFrame *frame);
/* Copies the oldest frame into *frame without taking it out; frame->data points
 * into the queue, stays valid only while the frame stays queued and must not be
 * passed to SoQueueFree. For a merged frame dataLen is its newer part's length.
 * -1 when empty. */
SO_API int32_t SoQueueGetNodeInfoNotDel(SoQueue *queue, SoSubFrame *frame);
/* Gives back a frame taken with SoQueueGet. */
SO_API int32_t SoQueueFree(SoQueue *queue, SoSubFrame *frame);
/* Drops, oldest first, queued frames whose pts lies after pts, stopping at the
 * first frame older than the ones dropped so far. */
SO_API int32_t SoQueueResetByPts(SoQueue *queue, int64_t pts);
/* Number of queued frames; 0xFFFFFFFF for a NULL queue. */
SO_API uint32_t SoQueueNum(SoQueue *queue);

#ifdef __cplusplus
}
#endif

#endif /* SUBOUT_H */
