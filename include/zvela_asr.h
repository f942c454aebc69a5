/* libzvela_asr: CPU inference of neural network models (public C interface).
 *
 * Life cycle: zInitialize -> zCreateOption/zSetOption -> zModelInitWithOption ->
 * zCreateExecutorWithOption -> zSetInput... -> zForward -> zGetOutput... ->
 * zReleaseExecutor -> zModelFini -> zReleaseOption -> zUninitialize.
 * Every function returns 0 on success or one of the ZVELA_* status codes below. */
#ifndef ZVELA_ASR_H
#define ZVELA_ASR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZVELA_BUILDING_LIBRARY)
/* Only a build that defines ZVELA_BUILDING_LIBRARY gives the declarations default visibility,
   which keeps them exported even when the rest is compiled with hidden visibility. Callers get an
   empty macro. */
#define ZVELA_API __attribute__((visibility("default")))
#else
#define ZVELA_API
#endif

/* Status codes. */
enum {
    ZVELA_OK = 0,
    /* The codes start at 10000 and have gaps, for example nothing between 10002 and 10006. Callers
       may store or compare the numbers, so keep the existing values and give a new code an unused
       one. */
    ZVELA_NOT_INIT = 10000,
    ZVELA_UNSUPPORTED_KEY_OR_TYPE = 10001,
    ZVELA_CROP_TOO_LARGE = 10002,
    ZVELA_NO_INT8_CONV_KERNEL = 10006,
    /* Executor creation reports this for an operator type that is not registered, for a tensor
       name it cannot resolve and for an operator whose init fails; the log tells these cases
       apart. */
    ZVELA_BAD_ARGUMENT = 10008,
    ZVELA_NULL_EXECUTOR = 10009,
    /* Returned when a bound tensor differs from the model in element type or rank, or when one of
       its dimensions is larger than the model's. */
    ZVELA_INPUT_MISMATCH = 10010,
    /* Also the result of running an executor, or asking for its output shapes, before all inputs
       have been set. */
    ZVELA_INPUT_NOT_FOUND = 10012,
    ZVELA_OUTPUT_NOT_FOUND = 10013,
    ZVELA_NOT_SUPPORTED = 10014,
    ZVELA_INDEX_OUT_OF_RANGE = 10015,
    ZVELA_REQUANT_NOT_INT8 = 10016,
    ZVELA_NULL_OPTION = 10018,
    ZVELA_NOT_BROADCASTABLE = 10020,
    ZVELA_WRONG_INPUT_COUNT = 10021,
    ZVELA_BAD_RANK = 10022,
    ZVELA_OUTPUT_SIZE_NOT_POSITIVE = 10023,
    ZVELA_SHAPE_DISAGREES = 10024,
    ZVELA_GROUP_MISMATCH = 10025,
    ZVELA_BAD_INFER_INPUT = 10026,
    ZVELA_AXIS_OUT_OF_RANGE = 10027,
    ZVELA_BAD_SLICE = 10028
};

/* Element-type codes (ONNX numbering). */
enum {
    /* Numbering starts at 1, which leaves 0 free: the executor's shape pass reads a zero type as
       one the operator left open. Code 8 is ONNX's string type and has no entry here. */
    ZVELA_FLOAT32 = 1,
    ZVELA_UINT8 = 2,
    ZVELA_INT8 = 3,
    ZVELA_UINT16 = 4,
    ZVELA_INT16 = 5,
    ZVELA_INT32 = 6,
    ZVELA_INT64 = 7,
    ZVELA_BOOL = 9,
    ZVELA_FLOAT16 = 10,
    ZVELA_FLOAT64 = 11,
    ZVELA_UINT32 = 12,
    ZVELA_UINT64 = 13
};

/* Shape: rank, then up to 7 dimensions, outermost first. */
typedef struct ShapeBlock {
    uint32_t rank;
    /* With the rank in front the block takes 4 + 7 * 4 = 32 bytes. Entries at or beyond rank carry
       no meaning. */
    uint32_t dims[7];
} ShapeBlock;

/* Caller's tensor descriptor of zSetInput and zGetOutput (56 bytes). */
typedef struct zTensor {
    /* The executor copies from this pointer when an input is set, so the caller may free its
       buffer afterwards. For an output it stores a pointer to memory the executor works with,
       which the caller must not free. */
    void* data;         /* byte 0 */
    uint16_t reserved0; /* byte 8 */
    uint16_t dtype;     /* byte 10: element-type code */
    uint32_t reserved1; /* byte 12 */
    /* Setting an input replaces the scale recorded in the model with this one, so fill it in even
       when only the data change. */
    float scale;        /* byte 16: quantisation scale (multiplier) */
    /* The offsets assume 8-byte pointers: 8 + 2 + 2 + 4 + 4 puts the shape at 20, its 32 bytes end
       at 52, and reserved2 brings the size to 56, a multiple of 8, so no hidden padding follows. */
    ShapeBlock shape;   /* byte 20 */
    uint32_t reserved2; /* byte 52 */
} zTensor;

/* The three handles are opaque: callers hold pointers only, so the layouts behind them can change
   without breaking callers. */
typedef struct zOption zOption;
typedef struct zModel zModel;
typedef struct zExecInst zExecInst;

ZVELA_API int32_t zInitialize(void);
ZVELA_API int32_t zUninitialize(void);

ZVELA_API int32_t zCreateOption(zOption** out);
ZVELA_API int32_t zSetOption(zOption* option, const char* key, const char* value);
ZVELA_API int32_t zGetOption(zOption* option, const char* key, char* buffer, uint32_t size);
ZVELA_API int32_t zReleaseOption(zOption* option);

ZVELA_API int32_t zModelInit(zModel** out, const void* data, uint64_t size, uint32_t reserved);
ZVELA_API int32_t zModelInitWithOption(zModel** out, const void* data, uint64_t size,
                                       const zOption* option);
ZVELA_API int32_t zModelFini(zModel* model);
ZVELA_API int32_t zGetInputCount(const zModel* model);
ZVELA_API const char* zGetInputName(const zModel* model, uint32_t index);
ZVELA_API int32_t zGetOutputCount(const zModel* model);
ZVELA_API const char* zGetOutputName(const zModel* model, uint32_t index);
ZVELA_API uint32_t zGetInputDataType(const zModel* model, int32_t index);
ZVELA_API uint32_t zGetOutputDataType(const zModel* model, int32_t index);
ZVELA_API ShapeBlock zGetInputShape(const zModel* model, int32_t index);
ZVELA_API ShapeBlock zGetOutputShape(const zModel* model, int32_t index);

ZVELA_API int32_t zCreateExecutor(zModel* model, zExecInst** out);
ZVELA_API int32_t zCreateExecutorWithOption(zModel* model, zExecInst** out, const zOption* option);
ZVELA_API int32_t zReleaseExecutor(zExecInst* executor);
/* Dimensions may be smaller than the model's but not larger: a model input of [1, 100, 560]
   accepts [1, 37, 560] and refuses [1, 101, 560]. A refused tensor leaves the previously set input
   in place. */
ZVELA_API int32_t zSetInput(zExecInst* executor, int32_t index, const zTensor* tensor);
ZVELA_API int32_t zSetInputByName(zExecInst* executor, const char* name, const zTensor* tensor);
/* Inputs stay set between runs, so a streaming caller needs to set again only those that changed. */
ZVELA_API int32_t zForward(zExecInst* executor);
/* No data are copied out. Read or copy the result before the next forward, which may overwrite it,
   and before the executor is released. */
ZVELA_API int32_t zGetOutput(zExecInst* executor, int32_t index, zTensor* tensor);
ZVELA_API int32_t zGetOutputByName(zExecInst* executor, const char* name, zTensor* tensor);
/* The executor works these shapes out from the shapes of the inputs now set, without running the
   kernels, so a caller can size its buffers before zForward. */
ZVELA_API int32_t zGetRuntimeOutputShape(zExecInst* executor, int32_t index, ShapeBlock* shape);

/* Reserved entries. */
ZVELA_API int32_t zGetRecursiveInputOutputCount(void);
ZVELA_API const char* zGetRecursiveInputName(void);
ZVELA_API const char* zGetRecursiveOutputName(void);
ZVELA_API int32_t zUpdateShape(void);
ZVELA_API int32_t zSetWorkSpacePtr(void);
ZVELA_API int32_t zIOBindInput(void);
ZVELA_API int32_t zIOBindOutput(void);
ZVELA_API int32_t zGetInputPtr(void);
ZVELA_API int32_t zGetOutputPtr(void);

/* Function table of zVelaGetApi: 36 pointer slots in this order; slots 29, 30 and 33 are null. */
typedef struct zVelaApi {
    /* Callers reach an entry by its position, so the order is binary interface: with 8-byte
       pointers slot n lies at byte 8 * n, which puts Forward at 248. Do not insert, remove or
       reorder members. zGetOption, zGetInputPtr and zGetOutputPtr have no slot here. */
    int32_t (*Initialize)(void);                                                     /* 0 */
    int32_t (*Uninitialize)(void);                                                   /* 1 */
    int32_t (*CreateOption)(zOption**);                                              /* 2 */
    int32_t (*SetOption)(zOption*, const char*, const char*);                        /* 3 */
    int32_t (*ReleaseOption)(zOption*);                                              /* 4 */
    int32_t (*ModelInit)(zModel**, const void*, uint64_t, uint32_t);                 /* 5 */
    int32_t (*ModelInitWithOption)(zModel**, const void*, uint64_t, const zOption*); /* 6 */
    int32_t (*ModelFini)(zModel*);                                                   /* 7 */
    int32_t (*GetInputCount)(const zModel*);                                         /* 8 */
    const char* (*GetInputName)(const zModel*, uint32_t);                            /* 9 */
    int32_t (*GetOutputCount)(const zModel*);                                        /* 10 */
    const char* (*GetOutputName)(const zModel*, uint32_t);                           /* 11 */
    uint32_t (*GetInputDataType)(const zModel*, int32_t);                            /* 12 */
    uint32_t (*GetOutputDataType)(const zModel*, int32_t);                           /* 13 */
    ShapeBlock (*GetInputShape)(const zModel*, int32_t);                             /* 14 */
    ShapeBlock (*GetOutputShape)(const zModel*, int32_t);                            /* 15 */
    int32_t (*GetRecursiveInputOutputCount)(void);                                   /* 16 */
    const char* (*GetRecursiveInputName)(void);                                      /* 17 */
    const char* (*GetRecursiveOutputName)(void);                                     /* 18 */
    /* This slot has no exported function of the same name, but it must stay so that CreateExecutor
       remains at 20. */
    int32_t (*Unsupported)(void);                                                    /* 19 */
    int32_t (*CreateExecutor)(zModel*, zExecInst**);                                 /* 20 */
    int32_t (*CreateExecutorWithOption)(zModel*, zExecInst**, const zOption*);       /* 21 */
    int32_t (*ReleaseExecutor)(zExecInst*);                                          /* 22 */
    int32_t (*IOBindInput)(void);                                                    /* 23 */
    int32_t (*IOBindOutput)(void);                                                   /* 24 */
    int32_t (*SetInput)(zExecInst*, int32_t, const zTensor*);                        /* 25 */
    int32_t (*SetInputByName)(zExecInst*, const char*, const zTensor*);              /* 26 */
    int32_t (*GetOutput)(zExecInst*, int32_t, zTensor*);                             /* 27 */
    int32_t (*GetOutputByName)(zExecInst*, const char*, zTensor*);                   /* 28 */
    /* The null slots hold places, here keeping Forward at 31; test for null before calling through
       a slot by number. */
    void* reserved29;                                                                /* 29 */
    void* reserved30;                                                                /* 30 */
    int32_t (*Forward)(zExecInst*);                                                  /* 31 */
    int32_t (*UpdateShape)(void);                                                    /* 32 */
    void* reserved33;                                                                /* 33 */
    int32_t (*GetRuntimeOutputShape)(zExecInst*, int32_t, ShapeBlock*);              /* 34 */
    int32_t (*SetWorkSpacePtr)(void);                                                /* 35 */
} zVelaApi;

/* A host that loads the library at run time needs to look up just this symbol. The table is const
   and is not the caller's to free. */
ZVELA_API const zVelaApi* zVelaGetApi(void);

#ifdef __cplusplus
}
#endif

#endif /* ZVELA_ASR_H */
