/* Analyses a video through liblumaqc and prints the blur of every frame, then the events.
 *   cc analyse_file.c $(pkg-config --cflags --libs lumaqc) -o analyse_file
 *   ./analyse_file clip.mp4              a compressed video
 *   ./analyse_file clip.yuv 352 288      raw planar 4:2:0 */
#include <lumaqc/lumaqc.h>
#include <stdio.h>
#include <stdlib.h>

static int on_item(const lumaqc_item* item, void* user) {
    (void)user;
    if (item->kind == LUMAQC_ITEM_ROW) {
        printf("%5d %8.3f s  blur %.4f\n", item->row.frame, item->row.time, item->row.value[LUMAQC_COL_BLUR]);
    } else if (item->kind == LUMAQC_ITEM_EVENT) { /* closed; LUMAQC_ITEM_EVENT_OPENED comes earlier */
        printf("event %s: frames %d to %d\n", item->event.detector, item->event.first_frame,
               item->event.last_frame);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: %s VIDEO | %s RAW.yuv WIDTH HEIGHT\n", argv[0], argv[0]);
        return 2;
    }
    lumaqc_settings settings;
    lumaqc_settings_init(&settings);
    if (argc == 4) {
        settings.width = atoi(argv[2]);
        settings.height = atoi(argv[3]);
    }
    lumaqc_analyser* analyser = NULL;
    lumaqc_status status = lumaqc_analyser_open(argv[1], &settings, &analyser);
    if (status == LUMAQC_OK) {
        lumaqc_set_callback(analyser, on_item, NULL);
        status = lumaqc_run(analyser);
    }
    if (status != LUMAQC_OK) {
        fprintf(stderr, "%s\n", analyser ? lumaqc_error_message(analyser) : lumaqc_status_text(status));
        lumaqc_analyser_free(analyser);
        return 1;
    }
    int64_t frames = 0;
    lumaqc_frames(analyser, &frames);
    printf("%lld frames, lumaqc %s\n", (long long)frames, lumaqc_version_string());
    lumaqc_analyser_free(analyser);
    return 0;
}
