/* A host application as an installed copy of the library meets it: through the header and the
 * function table only. Loads a model, runs one forward pass on zero inputs and reads output 0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zvela_asr.h>

/* Returns a malloc'd buffer that the caller frees, or NULL on failure; an empty file counts as a
   failure. */
static void* read_file(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    void* data = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)*size);
        /* A short read discards the buffer, so a truncated model is never returned. */
        if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

/* Gives 0 for type codes without a size here and for codes past the table. */
static size_t element_size(uint32_t type) {
    static const size_t sizes[12] = {0, 4, 1, 1, 0, 2, 4, 8, 0, 0, 2, 8};
    return type < 12 ? sizes[type] : 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODEL\n", argv[0]);
        return 2;
    }
    long size = 0;
    void* bytes = read_file(argv[1], &size);
    if (!bytes) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const zVelaApi* api = zVelaGetApi();
    zModel* model = NULL;
    zExecInst* exec = NULL;
    /* Each later step runs only while rc is 0, so the first failure is the status reported at the
       end. */
    int rc = api->Initialize();
    if (rc == 0) rc = api->ModelInit(&model, bytes, (uint64_t)size, 0);
    if (rc == 0) rc = api->CreateExecutor(model, &exec);
    /* Zeroed so that slots never filled can go to free() harmlessly. */
    void* inputs[16] = {0};
    const int n_in = rc == 0 ? api->GetInputCount(model) : 0;
    for (int i = 0; rc == 0 && i < n_in && i < 16; ++i) {
        zTensor t;
        memset(&t, 0, sizeof t);
        t.shape = api->GetInputShape(model, i);
        t.dtype = (uint16_t)api->GetInputDataType(model, i);
        size_t n = element_size(t.dtype);
        for (uint32_t d = 0; d < t.shape.rank; ++d) n *= t.shape.dims[d];
        /* Asks for at least one byte, since calloc(0) may return NULL. */
        inputs[i] = calloc(n ? n : 1, 1);
        t.data = inputs[i];
        rc = api->SetInput(exec, i, &t);
    }
    if (rc == 0) rc = api->Forward(exec);
    zTensor out;
    memset(&out, 0, sizeof out);
    if (rc == 0) rc = api->GetOutput(exec, 0, &out);
    if (rc == 0)
        printf("%s: output 0 of %s has rank %u and type %u\n", argv[0],
               api->GetOutputName(model, 0), out.shape.rank, (unsigned)out.dtype);
    /* Teardown reverses creation: executor, then model, then library. The input buffers and model
       bytes are freed last, so nothing still alive can refer to them. */
    if (exec) api->ReleaseExecutor(exec);
    if (model) api->ModelFini(model);
    api->Uninitialize();
    for (int i = 0; i < 16; ++i) free(inputs[i]);
    free(bytes);
    if (rc != 0) fprintf(stderr, "%s: failed with status %d\n", argv[0], rc);
    return rc == 0 ? 0 : 1;
}
