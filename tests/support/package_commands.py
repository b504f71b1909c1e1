"""A package made again by the build's own rule: the command file that the build writes for a
package given a COMMAND_FILE (packaging/FlashMigrationPackage.cmake), one argument of its cmake
command a line, holds the definitions that make it; the package is made again elsewhere and from
another bundle by replacing three of them.
"""


def remade(command_file, output, bundle):
    """The cmake command of `command_file` (a path), with the package going to `output` (its work
    folder beside it, <output>.work) and made from the bundle folder `bundle`; the script to run
    (-P make_package.cmake) and any further definitions are the caller's to add."""
    with open(command_file) as f:
        command = f.read().splitlines()
    replaced = {"-DOUTPUT=": output, "-DWORK_DIR=": output + ".work", "-DBUNDLE_DIR=": bundle}
    for i, argument in enumerate(command):
        for option, value in replaced.items():
            if argument.startswith(option):
                command[i] = option + value
    return command
