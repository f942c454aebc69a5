// The exported C interface. No C++ exception crosses it.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "c_api/zexecutor.h"
#include "c_api/zmodel.h"
#include "c_api/zoption.h"
#include "log.h"
#include "registry.h"
#include "trace.h"
#include "zvela_asr.h"

using namespace zvela;

namespace zvela {

void set_num_threads() {}

// An unset variable gives 1. strtol stops at the first character that is not a digit, so a list
// such as "4,2" gives 4.
int32_t get_max_threads() {
    const char* v = std::getenv("OMP_NUM_THREADS");
    return v ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : 1;
}

}  // namespace zvela

namespace {

// Calls to zInitialize not yet matched by zUninitialize; read and written only under init_mutex.
int64_t init_count = 0;
std::mutex init_mutex;

// The "not init" guard: true when the entry may go on.
bool initialised() {
    int64_t count;
    {
        // The count is copied under the lock and tested outside it, so logging never runs with the
        // mutex held. The answer is a snapshot: a caller should keep its own zInitialize in force
        // for as long as it uses the library.
        std::lock_guard<std::mutex> lock(init_mutex);
        count = init_count;
    }
    if (count > 0) return true;
    ZV_ERROR("not init");
    return false;
}

// Runs an entry's body and passes its status through. An exception is logged under the entry's
// name and becomes ZVELA_BAD_ARGUMENT, because callers of a C interface may be unable to handle
// it. bad_alloc is caught first, since it derives from std::exception and the wider handler would
// take it.
template <class F>
int32_t guarded(const char* entry, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ZV_ERROR("{}: out of memory", entry);
    } catch (const std::exception& e) {
        ZV_ERROR("{}: {}", entry, e.what());
    } catch (...) {
        ZV_ERROR("{}: unexpected failure", entry);
    }
    return ZVELA_BAD_ARGUMENT;
}

int32_t unsupported_api_stub() { return ZVELA_NOT_SUPPORTED; }

// Has static storage, so the pointer zVelaGetApi returns stays valid while the library is loaded.
zVelaApi api_table;

}  // namespace

extern "C" {

// Only the call that finds the count at 0 fills the operator registry; later ones just add to the
// count, and each needs its own zUninitialize. The count rises last, so an exception during the
// fill leaves it at 0 and the next call tries again.
int32_t zInitialize(void) {
    return guarded("zInitialize", [] {
        TraceScope scope("zInitialize");
        ZV_INFO("zInitialize");
        // Held during the whole fill, so a second thread waits here until the operators are
        // registered.
        std::lock_guard<std::mutex> lock(init_mutex);
        if (init_count < 0) {
            ZV_FATAL("Zvela Initialize error");
            // The lambda's return type is deduced, so its returns must agree; the cast matches
            // this one to the plain 0 below.
            return static_cast<int32_t>(ZVELA_NOT_INIT);
        }
        if (init_count == 0) {
            zvela::init(operator_registry());
            set_num_threads();
        }
        ++init_count;
        return 0;
    });
}

// The call that brings the count to 0 clears the registry and then writes the trace file. Earlier
// calls only lower the count.
int32_t zUninitialize(void) {
    return guarded("zUninitialize", [] {
        ZV_INFO("zUninitialize");
        {
            // The inner block closes the trace scope before the file is written and releases the
            // mutex, which this thread must not lock twice.
            TraceScope scope("zUninitialize");
            std::lock_guard<std::mutex> lock(init_mutex);
            if (init_count < 1) {
                ZV_FATAL("zUninitialize error");
                return static_cast<int32_t>(ZVELA_NOT_INIT);
            }
            if (--init_count == 0) clear_operator_registry(operator_registry());
        }
        std::lock_guard<std::mutex> lock(init_mutex);
        // The lock was dropped in between, so the count is read again: if another thread has
        // initialised meanwhile, the trace is left for a later shutdown.
        if (init_count != 0) return 0;
        get_trace_collector().write_file();
        return 0;
    });
}

int32_t zCreateOption(zOption** out) {
    if (!out) {
        ZV_ERROR("option is null");
        return ZVELA_NULL_OPTION;
    }
    *out = nullptr;
    // `*out` is already null here, so a caller that ignores the status does not see a stale
    // pointer.
    if (!initialised()) return ZVELA_NOT_INIT;
    return guarded("zCreateOption", [&] {
        *out = new zOption();
        return 0;
    });
}

int32_t zSetOption(zOption* option, const char* key, const char* value) {
    if (!initialised()) return ZVELA_NOT_INIT;
    if (!option) return ZVELA_NULL_OPTION;
    if (!key || !value) return ZVELA_BAD_ARGUMENT;
    return guarded("zSetOption", [&] { return option_set(option, key, value); });
}

int32_t zGetOption(zOption* option, const char* key, char* buffer, uint32_t size) {
    if (!initialised()) return ZVELA_NOT_INIT;
    if (!option) return ZVELA_NULL_OPTION;
    if (!key || !buffer) return ZVELA_BAD_ARGUMENT;
    return guarded("zGetOption", [&] { return option_get(option, key, buffer, size); });
}

// Works without the init guard, so an option can still be freed after the last zUninitialize.
// Models and executors cannot: their release calls return early then and must be made before it.
int32_t zReleaseOption(zOption* option) {
    if (!option) return ZVELA_NULL_OPTION;
    delete option;
    return 0;
}

int32_t zModelInitWithOption(zModel** out, const void* data, uint64_t size, const zOption*) {
    if (!initialised()) return ZVELA_NOT_INIT;
    if (!out) {
        ZV_ERROR("zModelInitWithOption: out is null");
        return ZVELA_BAD_ARGUMENT;
    }
    *out = nullptr;
    // Null data with size 0 goes on, because create_model refuses any size below 8 before it
    // touches the data.
    if (!data && size != 0) {
        ZV_ERROR("zModelInitWithOption: data is null");
        return ZVELA_BAD_ARGUMENT;
    }
    return guarded("zModelInitWithOption", [&] {
        TraceScope scope("zModelInitWithOption");
        return create_model(data, size, out);
    });
}

int32_t zModelInit(zModel** out, const void* data, uint64_t size, uint32_t) {
    if (!initialised()) return ZVELA_NOT_INIT;
    TraceScope scope("zModelInit");
    // The reserved word is not an option: pass none.
    return zModelInitWithOption(out, data, size, nullptr);
}

// An executor keeps a plain pointer to its model, so release the executors first. A null model is
// accepted, as deleting null does nothing.
int32_t zModelFini(zModel* model) {
    if (!initialised()) return ZVELA_NOT_INIT;
    delete model;
    return 0;
}

// There is no status to return, so a null model looks the same as one without inputs.
int32_t zGetInputCount(const zModel* model) {
    return model ? static_cast<int32_t>(model->model_input_count()) : 0;
}

int32_t zGetOutputCount(const zModel* model) {
    return model ? static_cast<int32_t>(model->model_output_count()) : 0;
}

// The text lies in the model's own copy of the buffer: do not free it, and do not use it after
// zModelFini.
const char* zGetInputName(const zModel* model, uint32_t index) {
    return model && index < model->model_input_count() ? model->model_input_name(index) : nullptr;
}

const char* zGetOutputName(const zModel* model, uint32_t index) {
    return model && index < model->model_output_count() ? model->model_output_name(index) : nullptr;
}

// 0 stands for a null model or a bad index, but also for an input whose name had no match in the
// tensor table.
uint32_t zGetInputDataType(const zModel* model, int32_t index) {
    if (!model || index < 0 || static_cast<uint32_t>(index) >= model->model_input_count()) return 0;
    return model->input_types[index];
}

uint32_t zGetOutputDataType(const zModel* model, int32_t index) {
    if (!model || index < 0 || static_cast<uint32_t>(index) >= model->model_output_count())
        return 0;
    return model->output_types[index];
}

ShapeBlock zGetInputShape(const zModel* model, int32_t index) {
    if (!model || index < 0 || static_cast<uint32_t>(index) >= model->model_input_count())
        return ShapeBlock{};
    return model->model_input_shape(static_cast<uint32_t>(index));
}

// Gives the shape declared in the model. The one from an executor's shape pass comes from
// zGetRuntimeOutputShape.
ShapeBlock zGetOutputShape(const zModel* model, int32_t index) {
    if (!model || index < 0 || static_cast<uint32_t>(index) >= model->model_output_count())
        return ShapeBlock{};
    return model->model_output_shape(static_cast<uint32_t>(index));
}

// A null option is passed on as it is; zCreateExecutor relies on this.
int32_t zCreateExecutorWithOption(zModel* model, zExecInst** out, const zOption* option) {
    if (!initialised()) return ZVELA_NOT_INIT;
    if (!model || !out) return ZVELA_BAD_ARGUMENT;
    *out = nullptr;
    return guarded("zCreateExecutor", [&] { return create_executor(model, option, out); });
}

int32_t zCreateExecutor(zModel* model, zExecInst** out) {
    return zCreateExecutorWithOption(model, out, nullptr);
}

// Null is reported as an error here, whereas zModelFini accepts it.
int32_t zReleaseExecutor(zExecInst* executor) {
    if (!initialised()) return ZVELA_NOT_INIT;
    if (!executor) return ZVELA_NULL_EXECUTOR;
    delete executor;
    return 0;
}

int32_t zSetInput(zExecInst* executor, int32_t index, const zTensor* tensor) {
    if (!executor) return ZVELA_NULL_EXECUTOR;
    if (!tensor) return ZVELA_BAD_ARGUMENT;
    // The bound is the executor's own input list. Checking it here means set_input is called only
    // with an index inside that list.
    if (index < 0 || index >= static_cast<int32_t>(executor->inputs.size())) {
        ZV_ERROR("input idx {} > input num:{}", index, executor->inputs.size());
        return ZVELA_INDEX_OUT_OF_RANGE;
    }
    return guarded("zSetInput", [&] { return executor->set_input(index, tensor); });
}

// The name is looked up in the model and the position handed to zSetInput, so both entries share
// its range check and exception guard.
int32_t zSetInputByName(zExecInst* executor, const char* name, const zTensor* tensor) {
    if (!executor) return ZVELA_NULL_EXECUTOR;
    if (!tensor || !name) return ZVELA_BAD_ARGUMENT;
    const int index = executor->get_model()->find_input_index(name);
    if (index < 0) {
        ZV_ERROR("{} is not found in input", name);
        return ZVELA_INPUT_NOT_FOUND;
    }
    return zSetInput(executor, index, tensor);
}

// Needs the library to be initialised, unlike the calls that set inputs and fetch outputs.
int32_t zForward(zExecInst* executor) {
    if (!initialised()) return ZVELA_NOT_INIT;
    if (!executor) return ZVELA_NULL_EXECUTOR;
    return guarded("zForward", [&] { return executor->forward(); });
}

int32_t zGetOutput(zExecInst* executor, int32_t index, zTensor* tensor) {
    if (!executor) return ZVELA_NULL_EXECUTOR;
    if (!tensor) return ZVELA_BAD_ARGUMENT;
    return executor->get_output(index, tensor);
}

int32_t zGetOutputByName(zExecInst* executor, const char* name, zTensor* tensor) {
    if (!executor) return ZVELA_NULL_EXECUTOR;
    if (!tensor || !name) return ZVELA_BAD_ARGUMENT;
    // A name that several outputs share gives the first of them; the others can be reached only by
    // index.
    const int index = executor->get_model()->find_output_index(name);
    if (index < 0) {
        ZV_ERROR("{} is not found in output", name);
        return ZVELA_OUTPUT_NOT_FOUND;
    }
    return executor->get_output(index, tensor);
}

// May run the shape pass, which fills the executor's cache when it is empty. The shape is copied
// to the caller, so later changes to the cache do not affect it.
int32_t zGetRuntimeOutputShape(zExecInst* executor, int32_t index, ShapeBlock* shape) {
    if (!executor) return ZVELA_NULL_EXECUTOR;
    if (!shape) return ZVELA_BAD_ARGUMENT;
    return guarded("zGetRuntimeOutputShape", [&] {
        const std::vector<ShapeBlock>* cache = nullptr;
        const int rc = executor->get_output_shape(&cache);
        // A failed pass returns its own status before the cache is looked at.
        if (rc != 0) return rc;
        // Tested before the index, since with an empty cache every index would be reported as out
        // of range.
        if (cache->empty()) return static_cast<int>(ZVELA_OUTPUT_NOT_FOUND);
        if (index < 0 || index >= static_cast<int32_t>(cache->size()))
            return static_cast<int>(ZVELA_INDEX_OUT_OF_RANGE);
        *shape = (*cache)[index];
        return 0;
    });
}

// The three recursive queries have fixed answers that fit together: a count of 0 and null names.
int32_t zGetRecursiveInputOutputCount(void) { return 0; }
const char* zGetRecursiveInputName(void) { return nullptr; }
const char* zGetRecursiveOutputName(void) { return nullptr; }
int32_t zUpdateShape(void) { return 0; }
// This call and the four after it refuse with a fixed status; data goes in and out through
// zSetInput and zGetOutput instead.
int32_t zSetWorkSpacePtr(void) { return ZVELA_NOT_SUPPORTED; }
int32_t zIOBindInput(void) { return ZVELA_NOT_SUPPORTED; }
int32_t zIOBindOutput(void) { return ZVELA_NOT_SUPPORTED; }
int32_t zGetInputPtr(void) { return ZVELA_NOT_SUPPORTED; }
int32_t zGetOutputPtr(void) { return ZVELA_NOT_SUPPORTED; }

// Needs no prior zInitialize, since callers may fetch that very function from the table. Each call
// writes the same pointers into the one shared table, so calling it again changes nothing. A new
// entry point must be assigned here to be reachable through the table; zGetOption, for one, is
// exported by name only.
const zVelaApi* zVelaGetApi(void) {
    zVelaApi& t = api_table;
    t.Initialize = zInitialize;
    t.Uninitialize = zUninitialize;
    t.CreateOption = zCreateOption;
    t.SetOption = zSetOption;
    t.ReleaseOption = zReleaseOption;
    t.ModelInit = zModelInit;
    t.ModelInitWithOption = zModelInitWithOption;
    t.ModelFini = zModelFini;
    t.GetInputCount = zGetInputCount;
    t.GetInputName = zGetInputName;
    t.GetOutputCount = zGetOutputCount;
    t.GetOutputName = zGetOutputName;
    t.GetInputDataType = zGetInputDataType;
    t.GetOutputDataType = zGetOutputDataType;
    t.GetInputShape = zGetInputShape;
    t.GetOutputShape = zGetOutputShape;
    t.GetRecursiveInputOutputCount = zGetRecursiveInputOutputCount;
    t.GetRecursiveInputName = zGetRecursiveInputName;
    t.GetRecursiveOutputName = zGetRecursiveOutputName;
    t.Unsupported = unsupported_api_stub;
    t.CreateExecutor = zCreateExecutor;
    t.CreateExecutorWithOption = zCreateExecutorWithOption;
    t.ReleaseExecutor = zReleaseExecutor;
    t.IOBindInput = zIOBindInput;
    t.IOBindOutput = zIOBindOutput;
    t.SetInput = zSetInput;
    t.SetInputByName = zSetInputByName;
    t.GetOutput = zGetOutput;
    t.GetOutputByName = zGetOutputByName;
    t.Forward = zForward;
    t.UpdateShape = zUpdateShape;
    t.GetRuntimeOutputShape = zGetRuntimeOutputShape;
    t.SetWorkSpacePtr = zSetWorkSpacePtr;
    return &t;
}

}  // extern "C"
