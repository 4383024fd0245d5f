"""A post-build step: moves the image a build made into its slot, as S3
records with the entry point moved along, and writes what it covers for the
signing step. In CMake:

    add_custom_command(TARGET app POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O srec $<TARGET_FILE:app> app.s19
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/post_build.py
              app.s19 app-slot.s37 0x08004000)

or in Zephyr, the same two commands after zephyr.elf with
`set_property(GLOBAL APPEND PROPERTY extra_post_build_commands ...)`.
"""

import json
import sys

import tarnwick


def main(image: str, slot_image: str, slot: str) -> int:
    try:
        result = tarnwick.relocate_file(
            image,
            slot_image,
            slot,
            move_start=True,  # the loader jumps to the entry point
            min_type="S3",  # the boot ROM takes S3 records alone
            on_gap=lambda gap: print(f"note: {gap.message}", file=sys.stderr),
        )
    except tarnwick.TarnwickError as error:
        # The slot image is as it was: make runs this step again.
        print(f"{image}: {error} ({error.code})", file=sys.stderr)
        return 1
    s = result.summary
    with open(slot_image + ".json", "w", encoding="utf-8") as f:
        json.dump({"start": s.lowest, "end": s.end, "records": s.records}, f)
    print(f"{slot_image}: {s.records} records, 0x{s.lowest:08X} to 0x{s.end:08X}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: post_build.py IMAGE SLOT_IMAGE SLOT_ADDRESS")
    sys.exit(main(*sys.argv[1:]))
