# bash completion for kestrel-update-cli                   -*- shell-script -*-
# Installed as bash-completion/completions/kestrel-update-cli; bash-completion
# loads it the first time the command is completed.

_kestrel_update_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local commands='update check verify list delete devices eject watch cache help'
    # Options of every command (global ones and the settings), and the options
    # that take a value.
    local global='-h --help -q --quiet -v --verbose --service-host --service-https-port
        --service-http-port --data-host --ca-file --dem-md5 --hdr-md5 --text-time-limit
        --parallel-transfers --metered-limit --cache-limit'
    local valued=' --dest --min-scale --service-host --service-https-port
        --service-http-port --data-host --ca-file --dem-md5 --hdr-md5 --text-time-limit
        --parallel-transfers --metered-limit --cache-limit '

    case $prev in
        --dest)
            _filedir -d
            return
            ;;
        --ca-file)
            _filedir
            return
            ;;
        --min-scale | --service-host | --service-https-port | --service-http-port | \
            --data-host | --dem-md5 | --hdr-md5 | --text-time-limit | \
            --parallel-transfers | --metered-limit | --cache-limit)
            return
            ;;
    esac
    $split && return

    # The command is the first word that is neither an option nor an
    # option's value.
    local i command=
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            [[ $valued == *[[:space:]]"${words[i]}"[[:space:]]* ]] && ((i++))
        else
            command=${words[i]}
            break
        fi
    done

    if [[ $cur == -* ]]; then
        local options=$global
        case $command in
            update)
                options+=' --dest --force --rehash --offline --min-scale --accept-licence --accept-license
                    --ignore-space --allow-metered --eject --json'
                ;;
            check | verify) options+=' --dest --json' ;;
            list) options+=' --json --serials' ;;
            devices) options+=' --json --watch' ;;
            eject) options+=' --dest' ;;
            watch) options+=' --once' ;;
            cache) options+=' --clear' ;;
            '') options+=' --version' ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        '') COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        help) [[ ${words[cword - 1]} == help ]] &&
            COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        update | check | verify | delete)
            # The serial is the first word after the command that is neither
            # an option nor an option's value; the known ones come from the
            # program's own list.
            local j
            for ((j = i + 1; j < cword; j++)); do
                if [[ ${words[j]} == -* ]]; then
                    [[ $valued == *[[:space:]]"${words[j]}"[[:space:]]* ]] && ((j++))
                else
                    return
                fi
            done
            local serials
            serials=$("$1" list --serials 2>/dev/null) &&
                COMPREPLY=($(compgen -W "$serials" -- "$cur"))
            ;;
    esac
}
complete -F _kestrel_update_cli kestrel-update-cli

# ex: filetype=sh
