/* Pushes frames it draws itself into liblumaqc and polls the rows: a moving gradient that freezes
 * for ten frames and then turns black for the last ten.
 *   cc push_frames.c $(pkg-config --cflags --libs lumaqc) -o push_frames */
#include <lumaqc/lumaqc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { WIDTH = 320, HEIGHT = 240, STRIDE = 384, FRAMES = 40 };

static void print_items(lumaqc_analyser* analyser) {
    lumaqc_item item;
    int got = 0;
    while (lumaqc_poll(analyser, &item, &got) == LUMAQC_OK && got) {
        if (item.kind == LUMAQC_ITEM_ROW) {
            printf("%5d  temporal %.3f  blackout %.0f  freezing %.0f\n", item.row.frame,
                   item.row.value[LUMAQC_COL_TEMPORAL_ACT], item.row.value[LUMAQC_COL_BLACKOUT],
                   item.row.value[LUMAQC_COL_FREEZING]);
        } else { /* opened when certain, closed with its final interval */
            printf("event %s %s: frames %d to %d\n", item.event.detector,
                   item.kind == LUMAQC_ITEM_EVENT_OPENED ? "opened" : "closed", item.event.first_frame,
                   item.event.last_frame);
        }
    }
}

int main(void) {
    lumaqc_settings settings;
    lumaqc_settings_init(&settings);
    settings.width = WIDTH;
    settings.height = HEIGHT;
    lumaqc_analyser* analyser = NULL;
    if (lumaqc_analyser_create(&settings, &analyser) != LUMAQC_OK) {
        fprintf(stderr, "%s\n", analyser ? lumaqc_error_message(analyser) : "out of memory");
        return 1;
    }
    uint8_t* plane = malloc((size_t)STRIDE * HEIGHT); /* rows padded to STRIDE bytes */
    for (int f = 0; f < FRAMES; f++) {
        const int t = f < 20 ? f : f < 30 ? 20 : -1; /* still from frame 20, black from frame 30 */
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                plane[y * STRIDE + x] = t < 0 ? 0 : (uint8_t)(16 + (x + y + 7 * t + ((x / 8 + y / 8) % 2) * 40) % 200);
            }
        }
        if (lumaqc_push(analyser, plane, (size_t)STRIDE * HEIGHT, STRIDE, 8) != LUMAQC_OK) {
            fprintf(stderr, "%s\n", lumaqc_error_message(analyser));
            return 1;
        }
        print_items(analyser);
    }
    if (lumaqc_finish(analyser) != LUMAQC_OK) {
        fprintf(stderr, "%s\n", lumaqc_error_message(analyser));
        return 1;
    }
    print_items(analyser);
    free(plane);
    lumaqc_analyser_free(analyser);
    return 0;
}
