"""The modules of lumaqc-batch. Each imports only the modules before it in LAYERS: the manifest,
lumaqc, the result folders and the summary at the bottom, the engines above them, the command line
on top (scripts/check-layers.py checks it)."""

LAYERS = ("layout", "manifest", "lumaqc", "folders", "summary", "packing", "runs", "engines", "slurm",
          "lock", "cli")
