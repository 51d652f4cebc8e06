# bash completion for quirecut: commands, each command's options, the
# values of --object-streams, PDF files for FILE, directories for split's
# DIR and for --password-file any file. Installed as
# share/bash-completion/completions/quirecut. The lists follow cli/help.cpp;
# tests/test_cli.cpp checks that they agree.

_quirecut() {
    local cur prev words cword
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    [[ $COMP_CWORD -gt 0 ]] && prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="count split extract remove collate batch help"
    local batch_options="--help --out -j --jobs --report --resume --timeout --memory-limit --name --force --strict
        --object-streams --no-document-data --full --password --password-file --every --by-outline --by-outline=
        --max-size --lengths --parts --at-blank --at-barcode --at-barcode= --at-text --keep-separators
        --drop-blank --blank-threshold --rotate --rotate="
    local common="--help --password --password-file --scan --strict"
    local writing="--quiet --verbose --force --full --object-streams= --no-document-data"

    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return 0
    fi
    local command=${COMP_WORDS[1]}

    case $prev in
        --password-file|--report)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0 ;;
        --out)
            COMPREPLY=($(compgen -d -- "$cur"))
            return 0 ;;
        -j|--jobs|--timeout|--memory-limit)
            COMPREPLY=()
            return 0 ;;
        --password|--every|--max-size|--lengths|--parts|--name|--by-outline|--threads)
            COMPREPLY=()
            return 0 ;;
    esac
    # With '=' in COMP_WORDBREAKS (the default), "--object-streams=ge" arrives
    # as three words: --object-streams, = and ge.
    if [[ $cur == = && $prev == --object-streams ]]; then
        COMPREPLY=(preserve generate disable)
        return 0
    fi
    if [[ $prev == = && $COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD-2]} == --object-streams ]]; then
        COMPREPLY=($(compgen -W "preserve generate disable" -- "$cur"))
        return 0
    fi
    if [[ $cur == --object-streams=* ]]; then
        COMPREPLY=($(compgen -P "--object-streams=" -W "preserve generate disable" -- "${cur#--object-streams=}"))
        return 0
    fi

    local options
    case $command in
        count) options="$common" ;;
        split) options="$common $writing --every --by-outline --by-outline= --max-size --lengths --parts --name --threads --at-blank --at-barcode --at-barcode= --at-text --keep-separators --drop-blank --blank-threshold" ;;
        extract) options="$common $writing --blank-threshold --collate --collate= --rotate --rotate= --outline= --info-from" ;;
        remove) options="$common $writing --blank-threshold" ;;
        collate) options="$common $writing --backs-reversed --allow-uneven --rotate --rotate= --outline= --info-from" ;;
        inspect) options="$common --json --text --blank-threshold" ;;
        help)
            [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W "count split extract remove collate inspect batch pages" -- "$cur"))
            return 0 ;;
        batch)
            # batch COMMAND, then its options; inputs are PDF files,
            # directories or @LISTFILE.
            if [[ $COMP_CWORD -eq 2 ]]; then
                COMPREPLY=($(compgen -W "split extract remove --help" -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$batch_options" -- "$cur"))
                [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
            else
                COMPREPLY=($(compgen -f -X '!*.[pP][dD][fF]' -- "$cur") $(compgen -d -- "$cur"))
            fi
            return 0 ;;
        *) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return 0
    fi

    # The position among the arguments that are not options or their values.
    local i arg n=0 skip=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        arg=${COMP_WORDS[i]}
        if [[ $skip -eq 1 ]]; then skip=0; continue; fi
        case $arg in
            --password|--password-file|--every|--max-size|--lengths|--parts|--name|--threads) skip=1 ;;
            -?*) ;;
            *) n=$((n + 1)) ;;
        esac
    done
    if [[ $n -eq 0 ]]; then
        COMPREPLY=($(compgen -f -X '!*.[pP][dD][fF]' -- "$cur") $(compgen -d -- "$cur"))
    elif [[ $command == split && $n -eq 1 ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    elif [[ $command == collate && $n -eq 1 ]]; then
        COMPREPLY=($(compgen -f -X '!*.[pP][dD][fF]' -- "$cur") $(compgen -d -- "$cur"))
    elif [[ ( $command == extract && $n -ge 1 ) || ( $command == remove || $command == collate ) && $n -eq 2 ]]; then
        # extract: more inputs, their pages or OUT.
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=()
    fi
    return 0
}
complete -F _quirecut quirecut
