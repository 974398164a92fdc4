# Completion of the orvanta command line for bash: commands, each command's options, folders for
# --directory, files for the hashcode and the files to upload.

_orvanta_options() {
    local transfer="--connect-timeout --max-time --speed-limit --speed-time --limit-rate -v --verbose"
    case "$1" in
    upload) echo "-a --append --service -j --jobs --name --json -q --quiet --retries --retry-max-time $transfer -V --version -h --help" ;;
    download) echo "-d --directory --force -j --jobs --json -o --output -q --quiet --retries --retry-max-time -x --connections $transfer -V --version -h --help" ;;
    files) echo "-V --version -h --help" ;;
    esac
}

_orvanta() {
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local prev="${COMP_WORDS[COMP_CWORD - 1]}"
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "upload download files -h --help -V --version" -- "$cur"))
        return
    fi
    local command="${COMP_WORDS[1]}"
    case "$prev" in
    -d | --directory)
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    -a | --append)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    -o | --output)
        COMPREPLY=($(compgen -W "-" -- "$cur"))
        return
        ;;
    -j | --jobs | --connect-timeout | --max-time | --speed-limit | --speed-time | --limit-rate | \
        --service | --name | --retries | --retry-max-time | -x | --connections)
        return # a value of the user's own
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_orvanta_options "$command")" -- "$cur"))
        return
    fi
    case "$command" in
    upload | download | files) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

complete -o filenames -F _orvanta orvanta
