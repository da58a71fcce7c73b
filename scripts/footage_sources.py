"""The real footage the event detectors are scored on: short videos from Debian's documentation and
example-data packages, and which of them are held out of calibration."""

# name -> (package, path inside it, what the footage is). Camera footage and film from Debian's
# documentation and example-data packages; the roles follow from the names alone (see role_of).
SOURCES = {
    "vtest": ("opencv-doc", "usr/share/doc/opencv-doc/examples/data/vtest.avi", "fixed camera, people walking"),
    "Megamind": ("opencv-doc", "usr/share/doc/opencv-doc/examples/data/Megamind.avi", "CG film, cuts and dark shots"),
    "tree": ("opencv-doc", "usr/share/doc/opencv-doc/examples/data/tree.avi", "handheld camera, tree"),
    "cityCC0": ("python-kivy-examples", "usr/share/kivy-examples/widgets/cityCC0.mpg", "camera, city street"),
    "cockatoo": ("python3-imageio", "usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4",
                 "handheld close-ups, window highlights"),
    "coin": ("node-opencv", "usr/share/doc/node-opencv/examples/files/motion.mov", "fixed camera, coin and pen"),
    "diver": ("pd-extendedview", "usr/share/doc/pd-extendedview/media/diver.mov", "underwater, handheld, water"),
    "jbart": ("python3-mecavideo", "usr/share/pymecavideo/data/video/balle-jbart.mp4", "fixed camera, classroom"),
    "balle1": ("python3-mecavideo", "usr/share/pymecavideo/data/video/balle1-vp9.avi", "fixed camera, laboratory"),
    "lego": ("python3-hug-doc", "usr/share/doc/python3-hug/examples/streaming_movie_server/movie.mp4",
             "turntable, warm light"),
    "Shepard": ("python-nbsphinx-doc",
                "usr/share/doc/python-nbsphinx/html/www/wikimediacommons/Shepard_Calais_1906_FrenchGP.ogv.160p.ogv",
                "1906 film scan, grain and scratches"),
    "dog": ("forensics-samples-files", "usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4",
            "phone camera, 1080p"),
    "webcam": ("kphotoalbum", "usr/share/kphotoalbum/demo/movie.avi", "webcam, dim room, MJPEG"),
    # Added after the roles were fixed; its name sorts last, so the sources held out stay the same.
    "window-mahjongg": ("gnome-mahjongg", "usr/share/help/C/gnome-mahjongg/figures/hints-video.ogv",
                        "screencast of a game window, still between moves, hints blinking"),
    # A second batch, with a role rule of its own (see role_of); files ending in .gz are unpacked first.
    "blupi": ("planetblupi-common", "usr/share/planetblupi/movie/history2.mkv",
              "CG film, a robot coming close to the camera, Cinepak 320x240 at 12 fps"),
    "box": ("opencv-doc", "usr/share/doc/opencv-doc/opencv4/html/box.mp4.gz",
            "handheld phone camera, a box lifted over a table in a living room"),
    "cube": ("visp-images-data", "usr/share/visp-images-data/ViSP-images/video/cube.mpeg",
             "grey camera footage, a dotted cube moved over comic pages, MPEG-1"),
    "cup": ("opencv-doc", "usr/share/doc/opencv-doc/opencv4/html/cup.mp4.gz",
            "phone camera, a hand turning a dark cup against a white wall"),
    "fillets": ("fillets-ng-data", "usr/share/games/fillets-ng/images/menu/intro.mpg",
                "CG film, space and sea scenes with cuts, MPEG-1 640x480"),
    "homer": ("gem-doc", "usr/share/gem/examples/data/homer.avi", "cartoon film clip, a running figure, Indeo 160x120"),
    "rocket": ("renpy-demo", "usr/share/games/renpy/demo/game/oa4_launch.webm",
               "camera footage of a rocket launch, a wide shot and a close one, VP8"),
    "teapot": ("gem-doc", "usr/share/gem/examples/data/anim-1.mov",
               "CG film, the camera moving round a teapot in a room, MJPEG 256x256"),
    "together": ("openboard-common", "usr/share/openboard/library/videos/wannaworktogether.mp4",
                 "animated short, flat motion graphics with a book, photographs and icons"),
}
# The second batch's names: their roles follow from their own order, so the first batch's stay as they were.
ADDED = ("blupi", "box", "cube", "cup", "fillets", "homer", "rocket", "teapot", "together")


# Screen recordings stand still most of the time: the clean ranges the guide states are those of camera
# footage and film, without them.
SCREENCASTS = {"window-mahjongg"}


def role_of(name):
    """Fixed before any score was read: sources sorted by name without case, every third from the first
    is held out (5 of 14). The second batch, with the same rule among its own names, fixed before any
    score on it was read: 3 of 9 held out."""
    batch = ADDED if name in ADDED else [n for n in SOURCES if n not in ADDED]
    order = sorted(batch, key=str.lower)
    return "held-out" if order.index(name) % 3 == 0 else "calibration"


PACKAGES = sorted({pkg for pkg, _, _ in SOURCES.values()})
